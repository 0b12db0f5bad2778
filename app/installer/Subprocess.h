#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// A program started by the installer: plain posix_spawn and waitpid, so it has no owning Qt thread and
// may be started, watched and ended from the installer's queue. Its standard output goes nowhere, its
// diagnostics go with ours. The process is not ended with this object: whoever owns it ends it.
// One thread at a time.
class Subprocess {
public:
    // Set when waiting has to stop (the installer is going away): a wait then gives up. Null: never.
    using Interrupts = const std::atomic<bool>*;

    // Starts `program` (found on PATH when it has no slash) with `arguments`, the environment of this
    // process plus `extra` ("NAME=value" entries that replace those of the same name); nothing when it
    // could not be started.
    static std::optional<Subprocess> start(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& extra = {});

    // Runs `program` to its end, at most `seconds`; its exit code, or -1 when it could not start,
    // was killed by a signal, ran over (it is then killed) or the wait was interrupted.
    static int run(const std::string& program, const std::vector<std::string>& arguments, double seconds,
                   Interrupts interrupts = nullptr);

    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess();

    int64_t pid() const { return pid_; }

    // Whether it still runs; collects it once it has ended.
    bool running();

    // Waits up to `seconds` for it to end (or until interrupted); whether it has ended.
    bool wait(double seconds, Interrupts interrupts = nullptr);

    // Its exit code once ended normally; -1 otherwise.
    int exitCode() const { return exitCode_; }

    // SIGTERM, then SIGKILL after `graceSeconds` (at once when interrupted); waits until it has gone.
    void end(double graceSeconds, Interrupts interrupts = nullptr);

private:
    explicit Subprocess(int pid);
    // It has ended, with this exit code (-1: not normally, or not known).
    void ended(int exitCode);

    int pid_ = 0;    // 0 once collected or moved from
    int pidfd_ = -1; // wakes a wait when the process ends; -1 where the kernel has none
    int exitCode_ = -1;
};

} // namespace tavlo
