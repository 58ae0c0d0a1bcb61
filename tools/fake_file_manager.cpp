// Test-only: a file manager on the session bus that speaks org.freedesktop.FileManager1 and
// writes every call it gets to standard output ("ShowItems file:///..."), one URI a line.
//   fake_file_manager [--refuse-items]     --refuse-items answers ShowItems with an error
// Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

// GDBus checks incoming calls against this description, so a call whose arguments are not a string
// list and a string never reaches `on_call`, which unpacks them without a check of its own.
const char* kInterface = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>)XML";

bool g_refuse_items = false;
GDBusNodeInfo* g_info = nullptr;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  // The refusal comes before the arguments are read and returns at once, because an invocation may
  // be answered only once.
  if (g_refuse_items && std::strcmp(method, "ShowItems") == 0) {
    std::printf("%s refused\n", method);
    std::fflush(stdout);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by the test");
    return;
  }
  GVariant* uris = nullptr;
  const char* startup = nullptr;
  // "@as" hands over a new reference that must be released below, while "&s" only borrows the text
  // inside `params`, which must not be freed. `startup` is read just to match the pair's full
  // type.
  g_variant_get(params, "(@as&s)", &uris, &startup);
  GVariantIter iter;
  const char* uri = nullptr;
  g_variant_iter_init(&iter, uris);
  while (g_variant_iter_next(&iter, "&s", &uri)) std::printf("%s %s\n", method, uri);
  // Output to a pipe is held in a buffer, so the lines are pushed out before the reply: a caller
  // that has its answer can already find them there.
  std::fflush(stdout);
  g_variant_unref(uris);
  // The methods declare no results, so null stands for the empty reply. An empty URI list prints
  // nothing and still succeeds.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  g_refuse_items = argc > 1 && std::strcmp(argv[1], "--refuse-items") == 0;
  g_info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GDBus runs the first callback before it asks for the name, so the object is in place by the
  // time "ready" is printed. The last callback also runs when there is no bus or another program
  // holds the name, and it ends the loop.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, gpointer) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", g_info->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  g_dbus_node_info_unref(g_info);
  return 1;  // the name was lost or never owned
}
