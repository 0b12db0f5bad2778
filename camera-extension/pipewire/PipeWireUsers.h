#pragma once

#include "camera-extension/CameraUser.h"

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavlo {

// The programs reading a node: PipeWire's graph as its registry tells it, the links whose output is
// the node, and for each linked input node its program. A program names itself: the input node's
// application.name, else its client's application.name, else the client's binary, else the node's
// name. Its process is the one PipeWire saw connect (pipewire.sec.pid), except for a client that came
// through the desktop's Camera portal: the portal connected it, so PipeWire saw the portal's; there the
// process the client declares stands, for a program the portal found unsandboxed (in a sandbox its
// numbers are the sandbox's own), and none otherwise.
//
// The clients owning linked nodes are bound, as their properties can change after they appear (one that
// comes through the portal names itself only once it holds the connection). A bound client is let go
// only when PipeWire removes it: a destroy sent for an object the daemon has just removed itself (a
// reader that quits takes its links and its client with it) would be an error of the whole connection.
// Everything runs on the thread of the core's loop, the hook included; the object goes before the core.
class PipeWireUsers {
public:
    // The users, sorted, each program once; called on each change.
    using Hook = std::function<void(std::vector<CameraUser>)>;

    PipeWireUsers(pw_core* core, Hook hook);
    ~PipeWireUsers();
    PipeWireUsers(const PipeWireUsers&) = delete;
    PipeWireUsers& operator=(const PipeWireUsers&) = delete;

    // The node whose readers count; SPA_ID_INVALID while there is none.
    void setNode(uint32_t node);

private:
    struct Link {
        uint32_t output = SPA_ID_INVALID;
        uint32_t input = SPA_ID_INVALID;
    };
    struct Node {
        uint32_t client = SPA_ID_INVALID;
        std::string name, application;
    };
    struct Client {
        PipeWireUsers* owner = nullptr;
        uint32_t id = SPA_ID_INVALID;
        std::map<std::string, std::string> props; // the keys this class reads
        pw_proxy* proxy = nullptr;                // bound once it owned a linked node
        spa_hook listener{}, proxyListener{};
        bool gone = false; // its global was removed; the entry goes with the proxy
    };

    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onClientRemoved(void* data);

    void bind(Client& client);
    void unbind(Client& client);
    // Binds the clients that the current links need, and tells the hook if the users changed.
    void refresh();
    CameraUser userOf(const Node& node) const;

    const Hook hook_;
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    uint32_t node_ = SPA_ID_INVALID;
    std::map<uint32_t, Link> links_;
    std::map<uint32_t, Node> nodes_;
    std::map<uint32_t, std::unique_ptr<Client>> clients_; // their addresses are their listeners' data
    std::vector<CameraUser> told_;                        // what the hook last heard
};

} // namespace tavlo
