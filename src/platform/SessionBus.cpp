#include "platform/SessionBus.h"

#include "platform/Environment.h"

#include <cstdlib>
#include <dbus/dbus.h>
#include <memory>

namespace vigla {

namespace {

struct CloseConnection
{
    void operator()(DBusConnection* connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct UnrefMessage
{
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, CloseConnection>;
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

} // namespace

bool SessionBusCheck::answers(const char* address, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    DBusError error;
    dbus_error_init(&error);
    // A private connection: the shared one would be Qt's, and libdbus would keep it.
    const Connection connection(dbus_connection_open_private(address, &error));
    dbus_error_free(&error);
    if (!connection)
        return false;
    const Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    dbus_uint32_t serial = 0;
    if (!hello || !dbus_connection_send(connection.get(), hello.get(), &serial))
        return false;
    // libdbus's own blocking calls wait for the authentication without a bound; reading with a
    // timeout of our own does not.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !dbus_connection_read_write(connection.get(), int(left)))
            return false;
        while (const Message reply { dbus_connection_pop_message(connection.get()) }) {
            if (dbus_message_get_reply_serial(reply.get()) == serial)
                return dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        }
    }
}

bool SessionBusCheck::settle()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // With no address the libraries look for a bus of their own ways, left to them.
    if (!address || !*address || answers(address, AnswerBound))
        return true;
    // A transport no library knows: every connection to the session bus fails at once, and none
    // is started in its place (as one would be for an unset address).
    setForThisProcess("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return false;
}

} // namespace vigla
