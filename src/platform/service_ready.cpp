#include "platform/service_ready.h"

#include "platform/ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velServiceReady {

namespace {

// MySQL protocol: a packet is a 3-byte length, a sequence number, then the
// payload. The greeting's payload begins with the protocol version (10); an
// error packet's with 0xff and a 2-byte error number.
constexpr unsigned char PROTOCOL_VERSION = 10;
constexpr unsigned char ERROR_PACKET = 0xff;
// ER_SERVER_SHUTDOWN: a server on its way down answers with it.
constexpr int ERROR_SERVER_SHUTDOWN = 1053;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The address to reach a listener at: its own, or loopback for a wildcard.
bool ToSockaddr(const velPorts::Endpoint& endpoint, sockaddr_storage& storage, socklen_t& length)
{
    std::memset(&storage, 0, sizeof storage);
    static const uint8_t zero[16] = {};
    if (endpoint.family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(uint16_t(endpoint.port));
        if (std::memcmp(endpoint.address, zero, 4) == 0)
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        else
            std::memcpy(&in->sin_addr, endpoint.address, 4);
        length = sizeof(sockaddr_in);
        return true;
    }
    if (endpoint.family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(uint16_t(endpoint.port));
        if (std::memcmp(endpoint.address, zero, 16) == 0)
            in6->sin6_addr = in6addr_loopback;
        else
            std::memcpy(&in6->sin6_addr, endpoint.address, 16);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// A non-blocking connection to the first listener of `pid` that takes one;
// -1 when there is none (yet).
int ConnectTo(int pid)
{
    for (const velPorts::Endpoint& endpoint : velPorts::ListeningTcpEndpoints(pid, true)) {
        sockaddr_storage address;
        socklen_t length = 0;
        if (!ToSockaddr(endpoint, address, length))
            continue;
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EINPROGRESS)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

bool ParseCheck(const wxString& text, Check& check)
{
    const wxString value = text.Strip(wxString::both).Lower();
    if (value == "listening")
        check = Check::Listening;
    else if (value == "mysql")
        check = Check::MysqlHandshake;
    else
        return false;
    return true;
}

int ReadGreeting(const std::string& bytes)
{
    if (bytes.size() < 5)
        return -1;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (byte(3) != 0) // the first packet of a connection has sequence number 0
        return 0;
    if (byte(4) == PROTOCOL_VERSION)
        return 1;
    if (byte(4) != ERROR_PACKET)
        return 0;
    if (bytes.size() < 7)
        return -1;
    return byte(5) + 256 * byte(6) == ERROR_SERVER_SHUTDOWN ? 0 : 1;
}

Probe::~Probe()
{
    Close();
}

void Probe::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_received.clear();
}

bool Probe::IsReady(int pid, uint64_t startTime, Check check, int waitMs)
{
    if (pid != m_pid || startTime != m_startTime) {
        Close();
        m_pid = pid;
        m_startTime = startTime;
        m_ready = false;
    }
    if (m_ready)
        return true;
    if (check == Check::Listening)
        m_ready = velPorts::HoldsListeningTcpSocket(pid, true);
    else
        m_ready = Handshake(waitMs);
    if (m_ready)
        Close();
    return m_ready;
}

bool Probe::Handshake(int waitMs)
{
    const int64_t until = NowMs() + (waitMs > 0 ? waitMs : 0);
    if (m_fd < 0) {
        m_fd = ConnectTo(m_pid);
        if (m_fd < 0)
            return false;
        // A connection to a listener on this machine is made at once, even
        // before the server accepts it; wait for it all the same.
        pollfd made{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (::poll(&made, 1, int(std::max<int64_t>(0, until - NowMs()))) <= 0 ||
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            Close();
            return false;
        }
    }
    for (;;) {
        char buffer[64];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_received.append(buffer, size_t(n));
            const int verdict = ReadGreeting(m_received);
            if (verdict >= 0) {
                Close();
                return verdict == 1;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // Refused or closed before a greeting: asked again next time.
            Close();
            return false;
        }
        const int64_t left = until - NowMs();
        if (left <= 0)
            return false; // the connection stays for the next question
        pollfd ready{m_fd, POLLIN, 0};
        ::poll(&ready, 1, int(left));
    }
}

} // namespace velServiceReady
