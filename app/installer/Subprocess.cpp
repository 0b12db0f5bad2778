/*
 * Launches a program with posix_spawn and follows it by process id until waitpid has collected it.
 * The object moves from start through running, wait or end to ended, which stores the exit code
 * and clears the id. wait, end and run all learn of the exit through running, so the child is
 * collected in one place. As that step changes pid_, pidfd_ and exitCode_ without a lock, calls on
 * one object must not overlap.
 */
#include "app/installer/Subprocess.h"

#include "TavloCore/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace tavlo {

namespace {

// How often a wait looks at its interruptions (and, without a pidfd, at the process).
constexpr double sliceSeconds = 0.02;

bool interrupted(Subprocess::Interrupts interrupts) {
    return interrupts && interrupts->load();
}

// An entry without "=" yields itself whole, since find then gives npos; "PATH=/bin" yields "PATH".
std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

Subprocess::Subprocess(int pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    // Opened before this object calls waitpid, so the id still names our child even if it has
    // already exited. A kernel that refuses leaves -1 here, and wait then sleeps in slices
    // instead.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ >= 0)
        ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
#endif
}

// The source is left with id 0 and descriptor -1, so its running() says false and its destructor
// closes nothing.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, -1)),
      exitCode_(other.exitCode_) {}

// Only the old descriptor is released. A process still held here is neither ended nor collected by
// the assignment, so end it first.
Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
        exitCode_ = other.exitCode_;
    }
    return *this;
}

Subprocess::~Subprocess() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

std::optional<Subprocess> Subprocess::start(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& extra) {
    // argv and envp only borrow their characters from the parameters and environ, which must stay
    // unchanged until the spawn call returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> names;
    for (const std::string& entry : extra)
        names.push_back(nameOf(entry));
    // Our own entries whose names appear in `extra` are left out, so a replaced name doesn't occur
    // twice with the old value first.
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::find(names.begin(), names.end(), nameOf(*entry)) == names.end())
            envp.push_back(*entry);
    for (const std::string& entry : extra)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The calling thread may block signals that the program needs (a service ends on SIGTERM), and
    // this process may ignore SIGPIPE: the program starts with neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the default signals set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    // Both calls return an error number instead of setting errno; 0 means the child was created.
    int failed = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
                        : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return std::nullopt;
    return Subprocess(pid);
}

int Subprocess::run(const std::string& program, const std::vector<std::string>& arguments, double seconds,
                    Interrupts interrupts) {
    auto process = start(program, arguments);
    if (!process)
        return -1;
    if (!process->wait(seconds, interrupts)) {
        // No grace: the time is already used up or the caller wants to leave, so it goes straight
        // to SIGKILL.
        process->end(0);
        return -1;
    }
    return process->exitCode();
}

void Subprocess::ended(int exitCode) {
    exitCode_ = exitCode;
    // Once collected, the number may be given to another process. Clearing it keeps running() and
    // end() from touching that one.
    pid_ = 0;
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
}

bool Subprocess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so this never blocks. An exit with status 3 is
    // stored as 3, death by SIGKILL as -1.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
        ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    if (got < 0 && errno == ECHILD) {
        // Collected by someone else: it has ended all the same.
        ended(-1);
        return false;
    }
    return true;
}

bool Subprocess::wait(double seconds, Interrupts interrupts) {
    const double deadline = monotonicNow() + seconds;
    // The state is checked before the deadline, so a wait of 0 seconds still reports and collects
    // a child that has already ended.
    while (running()) {
        double left = deadline - monotonicNow();
        if (left <= 0 || interrupted(interrupts))
            return false;
        // With 0.5 s left this gives 21 ms, with 0.4 ms left 1 ms. The added millisecond keeps a
        // tiny remainder from becoming a zero time-out that spins.
        int ms = int(std::min(left, sliceSeconds) * 1000) + 1;
        if (pidfd_ >= 0) {
            pollfd ready{pidfd_, POLLIN, 0};
            ::poll(&ready, 1, ms);
        } else {
            ::usleep(useconds_t(ms) * 1000);
        }
    }
    return true;
}

void Subprocess::end(double graceSeconds, Interrupts interrupts) {
    // Also collects a child that has just ended, so no signal is sent to an id that is already
    // free.
    if (!running())
        return;
    if (graceSeconds > 0) {
        ::kill(pid_, SIGTERM);
        if (wait(graceSeconds, interrupts))
            return;
    }
    ::kill(pid_, SIGKILL);
    // A killed process goes at once; the wait only collects it.
    wait(5);
}

} // namespace tavlo
