/*
 * Mirrors the links, nodes and clients of PipeWire's registry in three maps and derives from them
 * who reads one node. Each registry event, client property update or change of node that matters
 * ends in refresh(), which recomputes the whole list and calls the hook only if it differs from
 * the last one told. Because of this, the order in which globals arrive does not matter: a link
 * seen before its node or client simply adds its user, or a better name, later. Clients of reading
 * nodes are bound so that their property changes arrive through onClientInfo.
 */
#include "camera-extension/pipewire/PipeWireUsers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

namespace tavlo {

namespace {

// A missing dictionary, a missing key and an empty value all give an empty string.
std::string valueOf(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// A decimal number that fits; none (the invalid value) otherwise.
template <class Number>
Number numberOf(const std::string& text, Number none) {
    // The whole text has to be consumed: "42" gives 42, while "42x", an empty text or a value too
    // large for the type gives `none`.
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : none;
}

// Properties outside this list are not stored. A key that userOf starts to read must be added here
// too.
constexpr const char* clientKeys[] = {PW_KEY_APP_NAME,       PW_KEY_APP_PROCESS_BINARY,
                                      PW_KEY_APP_PROCESS_ID, PW_KEY_SEC_PID,
                                      PW_KEY_ACCESS,         "pipewire.access.portal.app_id"};

// Absent keys are left out, not stored as empty, because userOf treats an absent portal app id
// differently from an empty one.
void take(std::map<std::string, std::string>& props, const spa_dict* from) {
    for (const char* key : clientKeys)
        if (const char* value = from ? spa_dict_lookup(from, key) : nullptr)
            props[key] = value;
}

const std::string& at(const std::map<std::string, std::string>& props, const char* key) {
    // Static, so the returned reference stays valid; userOf keeps pointers to such results.
    static const std::string none;
    auto it = props.find(key);
    return it == props.end() ? none : it->second;
}

} // namespace

PipeWireUsers::PipeWireUsers(pw_core* core, Hook hook) : hook_(std::move(hook)) {
    registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (!registry_)
        return; // no users to tell of; the node itself goes on
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        e.global_remove = onGlobalRemove;
        return e;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &events, this);
}

PipeWireUsers::~PipeWireUsers() {
    // The client proxies came from the registry, so they are released before it.
    for (auto& [id, client] : clients_)
        unbind(*client);
    if (registry_) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    // Stays silent if the last list told was already empty.
    if (!told_.empty() && hook_)
        hook_({});
}

void PipeWireUsers::setNode(uint32_t node) {
    // The output reports the same number for both paused and streaming, so repeats are normal.
    if (node == node_)
        return;
    node_ = node;
    refresh();
}

void PipeWireUsers::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                             const spa_dict* props) {
    auto* self = static_cast<PipeWireUsers*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        self->links_[id] = {numberOf(valueOf(props, PW_KEY_LINK_OUTPUT_NODE), uint32_t(SPA_ID_INVALID)),
                            numberOf(valueOf(props, PW_KEY_LINK_INPUT_NODE), uint32_t(SPA_ID_INVALID))};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        self->nodes_[id] = {numberOf(valueOf(props, PW_KEY_CLIENT_ID), uint32_t(SPA_ID_INVALID)),
                            valueOf(props, PW_KEY_NODE_NAME), valueOf(props, PW_KEY_APP_NAME)};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // The entry may be a new, empty one. Its number is the key under which nodes name their
        // client.
        auto& client = self->clients_[id];
        if (client && client->proxy) {
            // The daemon lets go of a removed client's proxies before it can reuse the number, so this
            // should never be; if it were, no destroy may go out for it: the proxy goes with the core.
            spa_hook_remove(&client->listener);
            spa_hook_remove(&client->proxyListener);
        }
        client = std::make_unique<Client>();
        client->owner = self;
        client->id = id;
        take(client->props, props);
    } else {
        return;
    }
    self->refresh();
}

void PipeWireUsers::onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireUsers*>(data);
    if (auto client = self->clients_.find(id); client != self->clients_.end()) {
        // A bound client stays in the map because its proxy's listeners still point at it. Marked
        // `gone`, it no longer lends its properties to userOf and is not bound again.
        if (client->second->proxy)
            client->second->gone = true; // onClientRemoved follows
        else
            self->clients_.erase(client);
    } else if (!self->links_.erase(id) && !self->nodes_.erase(id)) {
        return;
    }
    self->refresh();
}

void PipeWireUsers::onClientInfo(void* data, const pw_client_info* info) {
    auto* client = static_cast<Client*>(data);
    if (!info || !(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS))
        return;
    // The update carries the full set of properties, so clearing first drops keys the client no
    // longer has.
    client->props.clear();
    take(client->props, info->props);
    client->owner->refresh();
}

void PipeWireUsers::onClientRemoved(void* data) {
    auto* client = static_cast<Client*>(data);
    PipeWireUsers* self = client->owner;
    // Both values are copied out, as erasing the entry below destroys `client`.
    const uint32_t id = client->id;
    const bool gone = client->gone;
    self->unbind(*client); // the daemon has let go: no destroy goes out for it
    // If the global's removal has not been reported yet, the entry stays, now unbound, for
    // onGlobalRemove to erase.
    if (gone)
        self->clients_.erase(id);
}

void PipeWireUsers::bind(Client& client) {
    static const pw_client_events clientEvents = [] {
        pw_client_events e{};
        e.version = PW_VERSION_CLIENT_EVENTS;
        e.info = onClientInfo;
        return e;
    }();
    static const pw_proxy_events proxyEvents = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.removed = onClientRemoved;
        return e;
    }();
    // A failed bind leaves `proxy` null, so the next refresh tries again; until then the
    // properties from onGlobal are used.
    client.proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, client.id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (!client.proxy)
        return;
    pw_client_add_listener(reinterpret_cast<pw_client*>(client.proxy), &client.listener, &clientEvents,
                           &client);
    pw_proxy_add_listener(client.proxy, &client.proxyListener, &proxyEvents, &client);
}

void PipeWireUsers::unbind(Client& client) {
    if (!client.proxy)
        return;
    // The hooks go first, so destroying the proxy does not call back into this client. Clearing
    // the pointer makes a second call harmless.
    spa_hook_remove(&client.listener);
    spa_hook_remove(&client.proxyListener);
    pw_proxy_destroy(client.proxy);
    client.proxy = nullptr;
}

// For example, with node 40 followed and links 40 to 52 (twice, one per port) and 40 to 60, the
// readers are 52 and 60. If client 33 owns both, it is bound once, and if both give equal users,
// the hook hears of one.
void PipeWireUsers::refresh() {
    std::set<uint32_t> readers;
    for (const auto& [id, link] : links_)
        if (node_ != SPA_ID_INVALID && link.output == node_ && link.input != node_)
            readers.insert(link.input);
    std::set<uint32_t> wanted;
    for (uint32_t reader : readers)
        if (auto node = nodes_.find(reader); node != nodes_.end())
            wanted.insert(node->second.client);
    // An unknown client, including the invalid number of a node that names none, is skipped. New
    // properties from a bind arrive later and cause another refresh.
    for (uint32_t id : wanted)
        if (auto client = clients_.find(id);
            client != clients_.end() && !client->second->proxy && !client->second->gone && registry_)
            bind(*client->second);

    std::vector<CameraUser> users;
    for (uint32_t reader : readers)
        if (auto node = nodes_.find(reader); node != nodes_.end())
            users.push_back(userOf(node->second));
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    if (users == told_)
        return;
    // Stored before the hook is called, so a nested refresh compares with the new list.
    told_ = users;
    if (hook_)
        hook_(std::move(users));
}

CameraUser PipeWireUsers::userOf(const Node& node) const {
    // Static because the name pointers below may refer into it.
    static const std::map<std::string, std::string> none;
    auto client = clients_.find(node.client);
    const auto& props = client == clients_.end() || client->second->gone ? none : client->second->props;
    CameraUser user;
    for (const std::string* name :
         {&node.application, &at(props, PW_KEY_APP_NAME), &at(props, PW_KEY_APP_PROCESS_BINARY), &node.name})
        if (!name->empty()) {
            user.name = *name;
            break;
        }
    // A direct client gets the process id PipeWire recorded, or 0 if it is missing or malformed.
    // For access "portal", an app id that is present but empty with declared process "4242" gives
    // 4242; a filled or absent app id leaves `pid` at its default.
    if (at(props, PW_KEY_ACCESS) != "portal")
        user.pid = numberOf(at(props, PW_KEY_SEC_PID), int64_t(0));
    else if (props.count("pipewire.access.portal.app_id") &&
             at(props, "pipewire.access.portal.app_id").empty())
        user.pid = numberOf(at(props, PW_KEY_APP_PROCESS_ID), int64_t(0));
    return user;
}

} // namespace tavlo
