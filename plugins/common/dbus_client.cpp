/*
 * Loads the D-Bus client library at run time and looks up each function the plug-ins call, filling
 * one shared table. load runs once per process under pthread_once, so any thread may call
 * dbusClient and all callers get the same answer. The table is handed out only when every lookup
 * succeeded; a missing library or any missing function leaves the answer null.
 */
#include "plugins/common/dbus_client.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

// The run-time name of the library's stable interface, as its packages install it.
const char kLibraryName[] = "libdbus-1.so.3";

DbusClient client;
const DbusClient* loaded;
pthread_once_t loadOnce = PTHREAD_ONCE_INIT;

template <typename Function> bool find(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

void load() {
    // Never closed: the library keeps state of its own for the rest of the process.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // The && chain stops at the first missing name, leaving later entries unset, which is why only
    // a complete table is published.
    bool complete =
        find(library, "dbus_error_init", &client.errorInit) &&
        find(library, "dbus_error_free", &client.errorFree) &&
        find(library, "dbus_error_is_set", &client.errorIsSet) &&
        find(library, "dbus_connection_open_private", &client.connectionOpenPrivate) &&
        find(library, "dbus_connection_set_exit_on_disconnect",
             &client.connectionSetExitOnDisconnect) &&
        find(library, "dbus_connection_send_with_reply_and_block",
             &client.connectionSendWithReplyAndBlock) &&
        find(library, "dbus_connection_close", &client.connectionClose) &&
        find(library, "dbus_connection_unref", &client.connectionUnref) &&
        find(library, "dbus_message_new_method_call", &client.messageNewMethodCall) &&
        find(library, "dbus_message_append_args", &client.messageAppendArgs) &&
        find(library, "dbus_message_unref", &client.messageUnref) &&
        find(library, "dbus_message_iter_init", &client.messageIterInit) &&
        find(library, "dbus_message_iter_get_arg_type", &client.messageIterGetArgType) &&
        find(library, "dbus_message_iter_recurse", &client.messageIterRecurse) &&
        find(library, "dbus_message_iter_get_basic", &client.messageIterGetBasic);
    if (complete) loaded = &client;
}

} // namespace

const DbusClient* dbusClient() {
    // Concurrent first calls wait here until load has returned, so none sees a half-filled table.
    pthread_once(&loadOnce, load);
    return loaded;
}
