#include "plugins/common/rtkit_request.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include "plugins/common/dbus_client.h"

namespace {

const char kService[] = "org.freedesktop.RealtimeKit1";
const char kObject[] = "/org/freedesktop/RealtimeKit1";
const char kInterface[] = "org.freedesktop.RealtimeKit1";
// Where the system bus listens unless the environment names another address.
const char kSystemBusAddress[] = "unix:path=/var/run/dbus/system_bus_socket";

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Conversation {
    const DbusClient* dbus;
    DBusConnection* connection;
    double deadline; // monotonic seconds
};

// Sends the call and waits for its reply until the deadline; the reply, or null on an error
// reply or when the time is up. Takes the call.
DBusMessage* exchange(Conversation* talk, DBusMessage* call) {
    if (!call) return nullptr;
    const DbusClient* dbus = talk->dbus;
    int milliseconds = static_cast<int>((talk->deadline - monotonicSeconds()) * 1000.0);
    DBusMessage* reply = nullptr;
    if (milliseconds > 0) {
        DBusError error;
        dbus->errorInit(&error);
        reply = dbus->connectionSendWithReplyAndBlock(talk->connection, call, milliseconds, &error);
        if (dbus->errorIsSet(&error)) dbus->errorFree(&error);
    }
    dbus->messageUnref(call);
    return reply;
}

// The connection's greeting to the bus, which the bus wants before it passes on any call.
// Sent by hand so that it, too, waits no longer than the deadline.
bool greetBus(Conversation* talk) {
    DBusMessage* reply = exchange(
        talk, talk->dbus->messageNewMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "Hello"));
    if (!reply) return false;
    talk->dbus->messageUnref(reply);
    return true;
}

// One of the service's integer properties; false when it cannot be read.
bool readIntegerProperty(Conversation* talk, const char* name, int64_t* value) {
    const DbusClient* dbus = talk->dbus;
    DBusMessage* call =
        dbus->messageNewMethodCall(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    if (!call) return false;
    const char* interface = kInterface;
    if (!dbus->messageAppendArgs(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID)) {
        dbus->messageUnref(call);
        return false;
    }
    DBusMessage* reply = exchange(talk, call);
    if (!reply) return false;
    bool found = false;
    DBusMessageIter outer, inner;
    if (dbus->messageIterInit(reply, &outer) &&
        dbus->messageIterGetArgType(&outer) == DBUS_TYPE_VARIANT) {
        dbus->messageIterRecurse(&outer, &inner);
        found = true;
        switch (dbus->messageIterGetArgType(&inner)) {
        case DBUS_TYPE_INT32: {
            dbus_int32_t number = 0;
            dbus->messageIterGetBasic(&inner, &number);
            *value = number;
            break;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t number = 0;
            dbus->messageIterGetBasic(&inner, &number);
            *value = number;
            break;
        }
        default:
            found = false;
        }
    }
    dbus->messageUnref(reply);
    return found;
}

// The service grants real time only to a process whose CPU time at real-time priority is
// bounded by RLIMIT_RTTIME no higher than its own maximum; a lower limit already set is kept.
bool limitRealtimeCpu(int64_t maxMicroseconds) {
    if (maxMicroseconds <= 0) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    const rlim_t most = static_cast<rlim_t>(maxMicroseconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    limit.rlim_max = most;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) limit.rlim_cur = most;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool askForThread(Conversation* talk, pid_t thread, int32_t priority) {
    int64_t maxPriority = 0, maxMicroseconds = 0;
    if (!readIntegerProperty(talk, "MaxRealtimePriority", &maxPriority) ||
        !readIntegerProperty(talk, "RTTimeUSecMax", &maxMicroseconds)) {
        return false;
    }
    if (priority > maxPriority) priority = static_cast<int32_t>(maxPriority);
    if (priority < 1 || !limitRealtimeCpu(maxMicroseconds)) return false;
    const DbusClient* dbus = talk->dbus;
    DBusMessage* call =
        dbus->messageNewMethodCall(kService, kObject, kInterface, "MakeThreadRealtime");
    if (!call) return false;
    dbus_uint64_t threadId = static_cast<dbus_uint64_t>(thread);
    dbus_uint32_t threadPriority = static_cast<dbus_uint32_t>(priority);
    if (!dbus->messageAppendArgs(call, DBUS_TYPE_UINT64, &threadId, DBUS_TYPE_UINT32,
                                 &threadPriority, DBUS_TYPE_INVALID)) {
        dbus->messageUnref(call);
        return false;
    }
    DBusMessage* reply = exchange(talk, call);
    if (!reply) return false;
    dbus->messageUnref(reply);
    return true;
}

} // namespace

int32_t rtkitMakeThreadRealtime(pid_t thread, int32_t priority, double seconds) {
    Conversation talk{};
    talk.dbus = dbusClient();
    if (!talk.dbus) return 0;
    talk.deadline = monotonicSeconds() + seconds;
    const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !address[0]) address = kSystemBusAddress;
    DBusError error;
    talk.dbus->errorInit(&error);
    talk.connection = talk.dbus->connectionOpenPrivate(address, &error);
    if (talk.dbus->errorIsSet(&error)) talk.dbus->errorFree(&error);
    if (!talk.connection) return 0;
    // A bus that goes away must not end the program (the library's default for a bus).
    talk.dbus->connectionSetExitOnDisconnect(talk.connection, FALSE);
    bool granted = greetBus(&talk) && askForThread(&talk, thread, priority);
    talk.dbus->connectionClose(talk.connection);
    talk.dbus->connectionUnref(talk.connection);
    return granted ? 1 : 0;
}
