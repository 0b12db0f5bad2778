/*
 * Builds a small network out of external tools and takes it down again. The constructor fixes the
 * names, then build() creates the namespaces, starts a switch in each, joins the switches with the
 * wire process and addresses the tap interfaces. Short commands go through run(), which waits and
 * throws on failure; long-lived ones stay in daemons_ as child processes. made_ and daemons_
 * record how far the build got, so one teardown serves a half-built lab as well as a finished one.
 */
#include "LinkLab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tavlo::test {

namespace fs = std::filesystem;

namespace {

const std::string ipTool = "/usr/sbin/ip";
const std::string nftTool = "/usr/sbin/nft";
const std::string switchTool = "/usr/bin/vde_switch";
const std::string wireTool = "/usr/bin/wirefilter";

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace

void LinkLab::run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments);
    std::optional<int> status = child.wait(20);
    // An optional without a value is unequal to 0, so a child that gave no exit status within the
    // wait counts as failed, just like a non-zero one.
    if (status != 0) {
        std::string command = program;
        for (const std::string& a : arguments)
            command += " " + a;
        throw std::runtime_error("failed: " + command + "\n" + child.output());
    }
}

std::optional<std::string> LinkLab::unavailable() {
    // The static makes the checks run once per process; later calls return the stored answer even
    // if the machine has changed since.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0)
            return "network namespaces need root";
        for (const std::string& tool : {ipTool, nftTool, switchTool, wireTool})
            if (!executable(tool))
                return tool + " is missing (packages iproute2, nftables, vde2)";
        if (::access("/dev/net/tun", R_OK | W_OK) != 0)
            return "/dev/net/tun is missing: no tap interfaces for vde_switch";
        const std::string probe = "tavlo-probe-" + std::to_string(::getpid());
        try {
            run(ipTool, {"netns", "add", probe});
        } catch (const std::exception&) {
            return "`ip netns add` does not work here";
        }
        // The reason is kept rather than returned at once, so that the probe namespace is also
        // deleted when nft fails.
        std::optional<std::string> why;
        try {
            run(ipTool, {"netns", "exec", probe, nftTool, "add", "table", "inet", "probe"});
        } catch (const std::exception&) {
            why = "nftables does not work in a network namespace here";
        }
        try {
            run(ipTool, {"netns", "del", probe});
        } catch (const std::exception&) {
        }
        return why;
    }();
    return reason;
}

// Index 7 in process 4321 gives the subnet prefix 10.201.7 and the namespaces tavlo-link-4321-7-p
// and tavlo-link-4321-7-c.
LinkLab::LinkLab(int index, Wire wire) : subnet_("10.201." + std::to_string(index)) {
    const std::string name = "tavlo-link-" + std::to_string(::getpid()) + "-" + std::to_string(index);
    phoneSide_ = name + "-p";
    computerSide_ = name + "-c";
    folder_ = fs::temp_directory_path() / name;
    // A constructor that throws runs no destructor: whatever was made so far goes here.
    try {
        build(wire);
    } catch (...) {
        tearDown();
        throw;
    }
}

void LinkLab::build(Wire wire) {
    // A ctl entry left under the same name would end the wait below before the new switch is
    // ready.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const std::string& ns : {phoneSide_, computerSide_}) {
        run(ipTool, {"netns", "add", ns});
        // Recorded only once the command has succeeded, so the teardown deletes just the
        // namespaces this lab created.
        made_.push_back(ns);
    }
    for (const std::string& ns : {phoneSide_, computerSide_}) {
        const std::string socket = (folder_ / ns).string();
        run(ipTool, {"-n", ns, "link", "set", "lo", "up"});
        // The switch makes its tap interface in the namespace it runs in.
        daemons_.push_back(start(ns, switchTool, {"-s", socket, "-t", "tap0"}));
        // At most 200 waits of 10 ms, about two seconds; the wire started later needs both switch
        // sockets to exist.
        for (int i = 0; i < 200 && !fs::exists(fs::path(socket) / "ctl"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(fs::path(socket) / "ctl"))
            throw std::runtime_error("vde_switch did not start: " + daemons_.back()->output());
    }
    // A delay of 20 with a jitter of 5 becomes "20+5U", and without jitter just "20".
    std::string delay = std::to_string(wire.delayMs);
    if (wire.jitterMs > 0)
        delay += "+" + std::to_string(wire.jitterMs) + "U";
    // The wire runs outside both namespaces: it reaches the switches through socket paths in the
    // file system, which network namespaces do not separate.
    daemons_.push_back(std::make_unique<ChildProcess>(
        wireTool,
        std::vector<std::string>{
            "-v", (folder_ / phoneSide_).string() + ":" + (folder_ / computerSide_).string(), "-d", delay}));
    run(ipTool, {"-n", phoneSide_, "addr", "add", phoneAddress() + "/24", "dev", "tap0"});
    run(ipTool, {"-n", computerSide_, "addr", "add", computerAddress() + "/24", "dev", "tap0"});
    run(ipTool, {"-n", phoneSide_, "link", "set", "tap0", "up"});
    run(ipTool, {"-n", computerSide_, "link", "set", "tap0", "up"});
    filter("", "");
}

LinkLab::~LinkLab() {
    tearDown();
}

void LinkLab::tearDown() {
    // Popping from the back stops the wire before the switches, and the processes are gone before
    // their namespaces are deleted.
    while (!daemons_.empty())
        daemons_.pop_back();
    // Each deletion has its own try, so one failure neither skips the other namespace nor escapes
    // from the destructor.
    for (const std::string& ns : made_) {
        try {
            run(ipTool, {"netns", "del", ns});
        } catch (const std::exception&) {
        }
    }
    made_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void LinkLab::filter(const std::string& inbound, const std::string& outbound) {
    // An inbound "drop" becomes the line: iifname "tap0" drop. Naming the interface leaves the
    // namespace's loopback traffic alone.
    auto rule = [](const char* direction, const std::string& text) {
        return text.empty() ? std::string() : std::string(direction) + " \"tap0\" " + text + "\n";
    };
    const fs::path script = folder_ / "rules.nft";
    {
        // The inner scope closes the stream, so the whole script is on disk before nft reads it.
        std::ofstream out(script);
        // Declaring the table first makes the flush valid when it does not exist yet.
        out << "table inet tavlo {}\n"
               "flush table inet tavlo\n"
               "table inet tavlo {\n"
               "  chain in {\n    type filter hook input priority 0;\n    "
            << rule("iifname", inbound)
            << "  }\n"
               "  chain out {\n    type filter hook output priority 0;\n    "
            << rule("oifname", outbound) << "  }\n}\n";
    }
    // nft applies a file as one transaction, so no packet meets a flushed but not yet refilled
    // table.
    run(ipTool, {"netns", "exec", phoneSide_, nftTool, "-f", script.string()});
}

std::unique_ptr<ChildProcess> LinkLab::start(const std::string& ns, const std::string& program,
                                             std::vector<std::string> arguments,
                                             const std::map<std::string, std::string>& environment) {
    arguments.insert(arguments.begin(), {"netns", "exec", ns, program});
    return std::make_unique<ChildProcess>(ipTool, arguments, environment);
}

void LinkLab::enter(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open namespace " + ns);
    // setns moves only the calling thread, which is why inside() calls this on a thread of its own
    // that ends afterwards.
    int entered = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (entered != 0)
        throw std::runtime_error("cannot enter namespace " + ns);
}

} // namespace tavlo::test
