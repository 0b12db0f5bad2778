#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::test {

// This process's environment as KEY=VALUE entries, with `overrides` replacing or adding entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides);

// A real program run by a test: its standard output and error are collected as lines, its standard
// input can be written, and it is stopped (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;

    // From now on, children started here are killed (SIGKILL) when the thread that started them ends,
    // the whole process with it: for programs that start them on their main thread alone.
    static void endWithStarter(bool on);

    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line (after the first `skip` matching ones) that contains `text`, waiting up to
    // `timeout` seconds for it.
    std::optional<std::string> waitForLine(const std::string& text, double timeout, size_t skip = 0);
    size_t countLines(const std::string& text);
    std::string output();

    void writeLine(const std::string& line);

    // SIGTERM and the exit status (-1 when it had to be killed or died of a signal).
    int stop(double grace = 5);
    // SIGKILL at once, as a crash would end it.
    void kill();
    // The exit status once it ends by itself within `timeout`, else nothing.
    std::optional<int> wait(double timeout);
    pid_t pid() const { return pid_; }
    // The signal that ended it (SIGKILL after a stop() that had to kill), 0 when it exited.
    int endingSignal() const { return signal_; }

private:
    void read();

    pid_t pid_ = -1;
    int output_ = -1, input_ = -1;
    std::optional<int> status_;
    int signal_ = 0;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_; // guarded by lock_
    bool ended_ = false;             // guarded by lock_: the output pipe closed
};

} // namespace tavlo::test
