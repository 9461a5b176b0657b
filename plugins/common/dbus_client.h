// The D-Bus client library, loaded when first needed rather than linked, so that the plug-ins
// run where it is not installed (a machine without a desktop). Only the functions the
// plug-ins call are looked up; their types come from the library's own header.
#pragma once
#include <dbus/dbus.h>

struct DbusClient {
    decltype(&dbus_error_init) errorInit;
    decltype(&dbus_error_free) errorFree;
    decltype(&dbus_error_is_set) errorIsSet;
    decltype(&dbus_connection_open_private) connectionOpenPrivate;
    decltype(&dbus_connection_set_exit_on_disconnect) connectionSetExitOnDisconnect;
    decltype(&dbus_connection_send_with_reply_and_block) connectionSendWithReplyAndBlock;
    decltype(&dbus_connection_close) connectionClose;
    decltype(&dbus_connection_unref) connectionUnref;
    decltype(&dbus_message_new_method_call) messageNewMethodCall;
    decltype(&dbus_message_append_args) messageAppendArgs;
    decltype(&dbus_message_unref) messageUnref;
    decltype(&dbus_message_iter_init) messageIterInit;
    decltype(&dbus_message_iter_get_arg_type) messageIterGetArgType;
    decltype(&dbus_message_iter_recurse) messageIterRecurse;
    decltype(&dbus_message_iter_get_basic) messageIterGetBasic;
};

// The library's functions, loaded once per process (from any thread); null when the library
// or one of the functions is missing. The library stays loaded.
const DbusClient* dbusClient();
