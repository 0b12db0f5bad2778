/*
 * Finds a bench's leftovers by its pid and clears them away from a process that outlives it.
 * start() puts the pid in the environment and forks a watcher that blocks on a pipe. When the
 * bench's end of that pipe closes, the watcher calls cleanUpAfter(), which ends processes by their
 * environment entry, then picks out namespaces and temporary folders by name.
 */
#include "bench/support/ChildReaper.h"

#include "support/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace tavlo::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* markName = "TAVLO_BENCH_OF";

// The processes whose environment carries `entry`.
std::vector<pid_t> marked(const std::string& entry) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto& process :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::atoi(name.c_str());
        if (pid == self)
            continue;
        std::ifstream environment(process.path() / "environ", std::ios::binary);
        // Entries in environ are separated by NUL bytes. The whole entry is compared, so the mark
        // of pid 12 does not match that of 123; a file that cannot be opened yields no entries.
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == entry) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

void endAll(const std::string& entry) {
    std::vector<pid_t> pids = marked(entry);
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    // At most 100 rounds of 20 ms, about two seconds, for SIGTERM to take effect.
    for (int i = 0; i < 100 && !pids.empty(); ++i) {
        std::erase_if(pids, [](pid_t pid) { return !ChildReaper::running(pid); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Scanned afresh, so that a marked process started since the first scan is ended too.
    for (pid_t pid : marked(entry))
        ::kill(pid, SIGKILL);
}

} // namespace

std::string ChildReaper::mark(pid_t pid) {
    return std::string(markName) + "=" + std::to_string(pid);
}

std::string ChildReaper::mark() {
    return mark(::getpid());
}

bool ChildReaper::running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The process name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // sought: in "7 (a) b) S 1" the state S is two characters after it.
    const size_t state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

bool ChildReaper::namedAfter(const std::string& name, pid_t pid) {
    if (name.rfind("tavlo-", 0) != 0)
        return false;
    const std::string word = std::to_string(pid);
    // With pid 12, "tavlo-net-123-12" matches first inside 123, where a 3 follows, and then at the
    // end, which counts. The prefix holds no digit, so at - 1 stays within the name.
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
        const size_t end = at + word.size();
        if (name[at - 1] == '-' && (end == name.size() || name[end] == '-'))
            return true;
    }
    return false;
}

void ChildReaper::cleanUpAfter(pid_t pid) {
    endAll(mark(pid));
    std::error_code ignored;
    // What `ip netns del` does: the namespace goes with its last process once its name is unmounted.
    if (fs::is_directory("/run/netns", ignored))
        for (const auto& entry : fs::directory_iterator("/run/netns", ignored))
            if (namedAfter(entry.path().filename(), pid)) {
                ::umount2(entry.path().c_str(), MNT_DETACH);
                fs::remove(entry.path(), ignored);
            }
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored))
        if (namedAfter(entry.path().filename(), pid))
            fs::remove_all(entry.path(), ignored);
}

void ChildReaper::start() {
    // Taken before the fork, as getpid() in the watcher would give the watcher's own pid.
    const pid_t bench = ::getpid();
    ::setenv(markName, std::to_string(bench).c_str(), 1);
    test::ChildProcess::endWithStarter(true);
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0)
        return;
    const pid_t watcher = ::fork();
    if (watcher != 0) {
        ::close(ended[0]); // the write end stays open, unseen by children, until this process goes
        return;
    }
    // The watcher: deaf to the terminal's signals, which reach it with the bench, and holding nothing
    // of the bench's but the pipe.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_NAME, "bench-reaper");
    ::close(ended[1]);
    // The standard streams are replaced so that whoever reads the bench's output through a pipe
    // sees it end with the bench, not with the watcher.
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(nothing, fd);
    ::dup2(ended[0], 3);
    ::close_range(4, ~0U, 0);
    char byte;
    for (;;) {
        // Nothing is written to the pipe; read() blocks until the last write end closes and then
        // returns 0. An interrupted read is tried again.
        const ssize_t n = ::read(3, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    cleanUpAfter(bench);
    ::_exit(0);
}

} // namespace tavlo::bench
