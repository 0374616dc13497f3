#include "platform/SessionBus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vigla {

namespace {

// A D-Bus address value with its %XX escapes undone.
std::string unescaped(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += char(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The value of key in one address entry's "key=value,key=value" list, or nullptr.
const char* valueOf(const std::string& entry, const std::string& key, std::string& value)
{
    std::size_t at = entry.find(':') + 1;
    while (at > 0 && at < entry.size()) {
        const std::size_t end = std::min(entry.find(',', at), entry.size());
        const std::string pair = entry.substr(at, end - at);
        if (pair.compare(0, key.size() + 1, key + '=') == 0) {
            value = unescaped(pair.substr(key.size() + 1));
            return value.c_str();
        }
        at = end + 1;
    }
    return nullptr;
}

class Socket
{
public:
    explicit Socket(int fd)
        : fd_(fd)
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for events on fd until the deadline; false when it passed first.
bool await(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int n = ::poll(&p, 1, int(left) + 1);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

std::string SessionBusCheck::unixSocketOf(const std::string& address)
{
    std::size_t at = 0;
    while (at < address.size()) {
        const std::size_t end = std::min(address.find(';', at), address.size());
        const std::string entry = address.substr(at, end - at);
        std::string value;
        if (entry.compare(0, 5, "unix:") == 0) {
            if (valueOf(entry, "path", value))
                return value;
            if (valueOf(entry, "abstract", value))
                return std::string(1, '\0') + value;
        }
        at = end + 1;
    }
    return {};
}

bool SessionBusCheck::answers(const std::string& socketPath, std::chrono::steady_clock::time_point deadline)
{
    const Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address {};
    if (s.fd() < 0 || socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + socketPath.size() + (socketPath[0] ? 1 : 0));
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0
        && !(errno == EAGAIN && await(s.fd(), POLLOUT, deadline)))
        return false;
    // The credentials byte, then the first line of the authentication: any bus answers it, if only
    // with REJECTED.
    char uid[16];
    std::snprintf(uid, sizeof uid, "%u", unsigned(::getuid()));
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char* c = uid; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        hello += "0123456789abcdef"[byte >> 4];
        hello += "0123456789abcdef"[byte & 15];
    }
    hello += "\r\n";
    if (::send(s.fd(), hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size()))
        return false;
    char reply[64];
    return await(s.fd(), POLLIN, deadline) && ::recv(s.fd(), reply, sizeof reply, 0) > 0;
}

namespace {

std::string& givenUp()
{
    static std::string address;
    return address;
}

} // namespace

std::string SessionBusCheck::givenUpAddress()
{
    return givenUp();
}

SessionBusCheck::SessionBusCheck()
    : deadline_(std::chrono::steady_clock::now() + kAnswerBound)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    socket_ = address ? unixSocketOf(address) : std::string();
    // An address without a Unix socket of its own (none, tcp:, launchd: ...) is left to Qt.
    if (socket_.empty())
        return;
    thread_ = std::thread([this] { heard_ = answers(socket_, deadline_); });
}

SessionBusCheck::~SessionBusCheck()
{
    if (thread_.joinable())
        thread_.join();
}

void SessionBusCheck::settle()
{
    if (!thread_.joinable())
        return;
    // The thread gives up by the deadline itself.
    thread_.join();
    answered_ = heard_;
    if (!answered_) {
        givenUp() = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A transport no library knows: every connection to the session bus fails at once, and none
        // is started in its place (as one would be for an unset address).
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
}

} // namespace vigla
