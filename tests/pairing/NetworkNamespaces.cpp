/*
 * Makes and removes network namespaces by running the `ip` program, and moves a thread into one
 * with setns. A single helper spawns each command and reduces its outcome to an exit code, which
 * the callers turn into a reason, an exception or nothing. Names go into names_ as soon as their
 * namespace exists, and the destructor deletes what is listed there. The probe for what works here
 * goes through the same steps on a throwaway namespace.
 */
#include "NetworkNamespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

extern char** environ;

namespace tavlo::test {

namespace {

// Gives the exit code, or -1 when the program could not be spawned or was ended by a signal. The
// argv pointers borrow from `args`, which must hold at least the program's name.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait. `status` means something only once waitpid has succeeded.
    while (waitpid(pid, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process id keeps test programs running side by side apart, the counter the namespaces within
// one: process 4242 gets tavlo-4242-0, then tavlo-4242-1.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "tavlo-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace

std::optional<std::string> NetworkNamespaces::unavailable() {
    // Each step the tests take, tried once: `ip netns add` can work where `ip -n` cannot (in a chroot
    // whose root is not a mount point, in many containers), and a kernel may lack veth or bridges.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (geteuid() != 0)
            return "network namespaces need root";
        std::string probe = uniqueName();
        if (run({"ip", "netns", "add", probe}) != 0)
            return "`ip netns add` does not work here";
        struct Step {
            std::vector<std::string> command;
            const char* reason;
        };
        const Step steps[] = {
            {{"ip", "-n", probe, "link", "set", "lo", "up"},
             "`ip -n` cannot work inside a namespace here (a chroot whose root is not a mount point, or a "
             "container)"},
            {{"ip", "-n", probe, "link", "add", "tavlo-a", "type", "veth", "peer", "name", "tavlo-b"},
             "veth pairs cannot be made here"},
            {{"ip", "-n", probe, "link", "add", "tavlo-br", "type", "bridge"}, "bridges cannot be made here"},
            {{"ip", "-n", probe, "tuntap", "add", "dev", "tavlo-tap", "mode", "tap"},
             "tap devices cannot be made here"},
        };
        std::optional<std::string> failed;
        for (const Step& step : steps)
            if (run(step.command) != 0) {
                // The first failure is the reason given; later steps are not tried.
                failed = step.reason;
                break;
            }
        if (!failed) {
            try {
                inside(probe, [] {});
            } catch (const std::exception& error) {
                failed = std::string("a thread cannot enter a namespace here: ") + error.what();
            }
        }
        // Reached whether or not a step failed, so the probe namespace does not outlive the check.
        run({"ip", "netns", "del", probe});
        return failed;
    }();
    return reason;
}

NetworkNamespaces::~NetworkNamespaces() {
    for (const std::string& name : names_)
        run({"ip", "netns", "del", name});
}

std::string NetworkNamespaces::add() {
    std::string name = uniqueName();
    if (run({"ip", "netns", "add", name}) != 0)
        throw std::runtime_error("ip netns add " + name + " failed");
    // Listed before loopback is brought up: if that throws, the destructor still deletes the
    // namespace.
    names_.push_back(name);
    ip(name, {"link", "set", "lo", "up"});
    return name;
}

void NetworkNamespaces::ip(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> command{"ip", "-n", ns};
    command.insert(command.end(), args.begin(), args.end());
    if (run(command) != 0) {
        std::string text;
        for (const std::string& a : command)
            text += a + " ";
        throw std::runtime_error("failed: " + text);
    }
}

void NetworkNamespaces::enter(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open namespace " + ns);
    // setns moves the calling thread alone, and nothing moves it back, which is why inside() gives
    // each body a thread of its own.
    int entered = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (entered != 0)
        throw std::runtime_error("cannot enter namespace " + ns);
}

} // namespace tavlo::test
