// tavlo-test-portal-access: the desktop's permission dialog for the Camera portal, answered "Allow"
// at once, as a user would click it. xdg-desktop-portal offers its Camera portal only with a desktop
// back end that shows this dialog, and the real ones need a display. Serves on the session bus until
// killed; prints "ready" once it owns its name and "asked: TITLE" for each dialog.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* busName = "org.freedesktop.impl.portal.desktop.tavlotest";

constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.impl.portal.Access">
    <method name="AccessDialog">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="s" name="subtitle" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
  </interface>
</node>)";

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* title = "";
    if (g_variant_n_children(parameters) > 3)
        g_variant_get_child(parameters, 3, "&s", &title);
    std::printf("asked: %s %s\n", method, title);
    std::fflush(stdout);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results)); // 0: allowed
}

const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};

struct Stub {
    GDBusNodeInfo* node;
    GMainLoop* loop;
};

void onBus(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* stub = static_cast<Stub*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                      stub->node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}

void onName(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void onLost(GDBusConnection*, const gchar* name, gpointer data) {
    std::fprintf(stderr, "tavlo-test-portal-access: cannot own %s\n", name);
    g_main_loop_quit(static_cast<Stub*>(data)->loop);
}

} // namespace

int main() {
    GError* error = nullptr;
    Stub stub{g_dbus_node_info_new_for_xml(introspection, &error), g_main_loop_new(nullptr, FALSE)};
    if (!stub.node) {
        std::fprintf(stderr, "tavlo-test-portal-access: %s\n", error->message);
        return 1;
    }
    g_bus_own_name(G_BUS_TYPE_SESSION, busName, G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName, onLost, &stub,
                   nullptr);
    g_main_loop_run(stub.loop);
    return 1;
}
