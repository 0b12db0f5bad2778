#pragma once

#include "support/ChildProcess.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::test {

// Two network namespaces, the phone's side and the computer's side, joined by a virtual wire: each side
// has a tap interface on a vde_switch of its own, and a wirefilter between the two switches delays
// every packet (the same in both directions) with an optional random variation, in order. Loss, rate
// caps and gaps are nftables rules on the phone's side.
//
// Needs root, `ip netns`, vde_switch, wirefilter, nft and /dev/net/tun; `unavailable()` says which is
// missing. Everything it starts and makes is stopped and removed when the object goes.
class LinkLab {
public:
    struct Wire {
        int delayMs = 0;  // one way
        int jitterMs = 0; // the delay varies uniformly by up to this much either side
    };

    static std::optional<std::string> unavailable();

    // `index` (0...250) picks the subnet 10.201.<index>.0/24 and keeps concurrent labs apart.
    LinkLab(int index, Wire wire);
    ~LinkLab();
    LinkLab(const LinkLab&) = delete;
    LinkLab& operator=(const LinkLab&) = delete;

    const std::string& phoneSide() const { return phoneSide_; }
    const std::string& computerSide() const { return computerSide_; }
    std::string phoneAddress() const { return subnet_ + ".1"; }
    std::string computerAddress() const { return subnet_ + ".2"; }
    // A folder of this lab's own, removed with it.
    const std::filesystem::path& folder() const { return folder_; }

    // Replaces the phone side's filter rules for what comes in and what goes out over the wire (nft
    // statements, e.g. "drop"); an empty text lets everything pass.
    void filter(const std::string& inbound, const std::string& outbound);

    // A program started inside one of the two namespaces.
    std::unique_ptr<ChildProcess> start(const std::string& ns, const std::string& program,
                                        std::vector<std::string> arguments,
                                        const std::map<std::string, std::string>& environment = {});

    // Runs a command to its end; throws std::runtime_error with its output when it fails.
    static void run(const std::string& program, const std::vector<std::string>& arguments);

    // Runs `body` on a thread that has entered `ns`, so the sockets it opens are that namespace's.
    template <class Body>
    static void inside(const std::string& ns, Body body);

private:
    static void enter(const std::string& ns);
    void build(Wire wire);
    void tearDown();

    std::string subnet_;
    std::string phoneSide_, computerSide_;
    std::filesystem::path folder_;
    std::vector<std::string> made_;                      // the namespaces made so far
    std::vector<std::unique_ptr<ChildProcess>> daemons_; // switches and the wire, stopped in reverse
};

} // namespace tavlo::test

#include <thread>

template <class Body>
void tavlo::test::LinkLab::inside(const std::string& ns, Body body) {
    std::exception_ptr error;
    std::thread([&] {
        try {
            enter(ns);
            body();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error)
        std::rethrow_exception(error);
}
