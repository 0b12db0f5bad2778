/*
 * Runs a program as a forked child with pipes on its standard streams, and turns its output into
 * lines a test can wait for. A reader thread appends to lines_ under lock_ and signals changed_,
 * and the line queries read under the same lock. The exit state takes another path: wait() or
 * kill() reaps the child and caches status_, after which nothing signals or waits for that pid
 * again. status_ and signal_ have no lock, so wait, stop and kill belong to one thread.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace tavlo::test {

namespace {

// Each constructor reads this once before its fork, so a change affects later children only.
std::atomic<bool> endingWithStarter{false};

} // namespace

void ChildProcess::endWithStarter(bool on) {
    endingWithStarter = on;
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // An entry "A=1=2" has the name "A", since the cut is at the first equals sign.
        if (!overrides.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [key, value] : overrides)
        env.push_back(key + "=" + value);
    return env;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int out[2], in[2];
    // Close-on-exec keeps these pipe ends out of the started programs. The dup2 copies made in the
    // child lack the flag, so they survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers lead into the strings of env, which must stay alive and unchanged until
    // execve. Everything that allocates is done before the fork, because the child of a threaded
    // process may find the heap locked.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const bool endWithStarter = endingWithStarter;
    // Taken before the fork so that the child can compare it with getppid().
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // A process group of its own keeps a Ctrl-C at the terminal from reaching the child
        // directly.
        setpgid(0, 0);
        // Checked after asking: a parent gone before the prctl would never send the signal.
        if (endWithStarter && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
            _exit(127);
        // There is no PATH search, so program must be a path. execve returns only on failure, and
        // wait() then reports 127.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    output_ = out[0];
    input_ = in[1];
    reader_ = std::thread([this] { read(); });
}

ChildProcess::~ChildProcess() {
    // The child must end before the join, because the reader leaves its loop only when the pipe
    // closes or fails.
    stop(2);
    if (reader_.joinable())
        reader_.join();
    if (output_ >= 0)
        ::close(output_);
    if (input_ >= 0)
        ::close(input_);
}

void ChildProcess::read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        std::lock_guard guard(lock_);
        // A read can end in mid-line: "ab\ncd" stores "ab" and keeps "cd" for the next read to
        // complete.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
    }
    std::lock_guard guard(lock_);
    if (!pending.empty())
        lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& text, double timeout, size_t skip) {
    std::unique_lock guard(lock_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // Both counters outlive the waits, so a wake-up looks at new lines only. With skip 1, the
    // first match raises seen to 1 and the second is returned.
    for (size_t seen = 0, at = 0;;) {
        for (; at < lines_.size(); ++at)
            if (lines_[at].find(text) != std::string::npos && seen++ == skip)
                return lines_[at];
        if (ended_ || changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
            // Lines may have arrived while a timed-out wait was taking the lock back, so they get
            // a last look.
            for (; at < lines_.size(); ++at)
                if (lines_[at].find(text) != std::string::npos && seen++ == skip)
                    return lines_[at];
            return std::nullopt;
        }
    }
}

size_t ChildProcess::countLines(const std::string& text) {
    std::lock_guard guard(lock_);
    size_t count = 0;
    for (const std::string& line : lines_)
        count += line.find(text) != std::string::npos;
    return count;
}

std::string ChildProcess::output() {
    std::lock_guard guard(lock_);
    std::string all;
    for (const std::string& line : lines_)
        all += line + "\n";
    return all;
}

void ChildProcess::writeLine(const std::string& line) {
    std::string data = line + "\n";
    if (::write(input_, data.data(), data.size()) < 0) {
        // the program is gone; the test's next expectation will say so
    }
}

std::optional<int> ChildProcess::wait(double timeout) {
    if (status_)
        return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child runs. The deadline is tested after this, so a timeout of
        // 0 still checks once.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::stop(double grace) {
    if (status_)
        return *status_;
    ::kill(pid_, SIGTERM);
    if (auto status = wait(grace))
        return *status;
    kill();
    return -1;
}

void ChildProcess::kill() {
    if (status_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = -1;
    signal_ = SIGKILL;
}

} // namespace tavlo::test
