#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::test {

// Private network namespaces for tests that need real interfaces: made with `ip netns`, removed (with
// every interface in them) when the object goes. Needs root; `unavailable()` says why it cannot work.
class NetworkNamespaces {
public:
    // Why namespaces cannot be made here, or nothing when they can.
    static std::optional<std::string> unavailable();

    NetworkNamespaces() = default;
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // A new empty namespace (its loopback brought up); returns its name.
    std::string add();

    // Runs `ip -n <ns> <args...>` (no shell); throws std::runtime_error when it fails.
    static void ip(const std::string& ns, const std::vector<std::string>& args);

    // Runs `body` on a thread that has entered `ns`: sockets it makes and the interface list it reads
    // belong to that namespace. Exceptions come back to the caller.
    template <class Body>
    static auto inside(const std::string& ns, Body body) -> decltype(body()) {
        return std::async(std::launch::async,
                          [&] {
                              enter(ns);
                              return body();
                          })
            .get();
    }

private:
    static void enter(const std::string& ns);
    std::vector<std::string> names_;
};

} // namespace tavlo::test
