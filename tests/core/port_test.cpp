// Port checks against real sockets on this machine.
#include "core/common.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket listening on `address`, port chosen by the system.
class Listener {
public:
    explicit Listener(uint32_t address)
    {
        // The port in sa stays 0, which makes bind() pick a free one; getsockname() then reads it
        // back. If any step fails, m_port remains 0, which a test can check before relying on the
        // listener.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(address);
        socklen_t len = sizeof sa;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 && listen(m_fd, 1) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            m_port = ntohs(sa.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        // Only the descriptor is reset. m_port keeps its value, so a test can still ask about the
        // same port after closing.
        m_fd = -1;
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(CommonPorts, BusyWhileSomeoneListens)
{
    for (uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        Listener listener(address);
        ASSERT_GT(listener.Port(), 0);
        EXPECT_TRUE(CCUtil::IsPortBusy(listener.Port())) << listener.Port();
        listener.Close();
        EXPECT_FALSE(CCUtil::IsPortBusy(listener.Port())) << listener.Port();
    }
}

TEST(CommonPorts, CheckDoesNotHoldThePort)
{
    Listener first(INADDR_LOOPBACK);
    const int port = first.Port();
    first.Close();
    ASSERT_FALSE(CCUtil::IsPortBusy(port));
    ASSERT_FALSE(CCUtil::IsPortBusy(port)); // the probe's own socket is gone again
}

} // namespace
