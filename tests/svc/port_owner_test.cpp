// Which process owns a local port, and what it is called, with real sockets
// held by helper processes.
#include "platform/processes.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class PortOwnerTest : public ::testing::Test {
protected:
    TempDir m_temp;
    TestServices m_services{m_temp / "services"};
};

TEST_F(PortOwnerTest, OwnerOfTcpAndUdpPortsTcpFirst)
{
    SocketHolder tcp(m_services, "tcp");
    ASSERT_GT(tcp.Port(), 0);
    SocketHolder udp(m_services, "udp");
    ASSERT_GT(udp.Port(), 0);
    // Another process holding UDP on the TCP holder's port: TCP wins.
    SocketHolder udpOnTcpPort(m_services, "udp", tcp.Port());
    ASSERT_EQ(udpOnTcpPort.Port(), tcp.Port());

    int freePort = 0;
    {
        SocketHolder gone(m_services, "tcp");
        freePort = gone.Port();
    }
    ASSERT_TRUE(WaitUntil([&] { return CCUtil::GetPortOwnerPID(freePort) == 0; }));

    struct Case {
        const char* what;
        int port;
        int owner;
    } cases[] = {
        {"tcp listener", tcp.Port(), tcp.Pid()},
        {"udp only", udp.Port(), udp.Pid()},
        {"tcp and udp", tcp.Port(), tcp.Pid()},
        {"free port", freePort, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCUtil::GetPortOwnerPID(c.port), uint32_t(c.owner)) << c.what;
}

TEST_F(PortOwnerTest, ProcessNameIsTheExecutableOrNotAvailable)
{
    SocketHolder tcp(m_services, "tcp");
    ChildProcess finished({"true"});
    finished.Wait(10);

    // The holder runs python3 (python3.11, ...): the executable's own name.
    EXPECT_TRUE(CCUtil::GetProcessName(uint32_t(tcp.Pid())).StartsWith("python3"))
        << CCUtil::GetProcessName(uint32_t(tcp.Pid()));
    EXPECT_EQ(CCUtil::GetProcessName(uint32_t(velProcess::Self())), "test_svc");
    EXPECT_EQ(CCUtil::GetProcessName(uint32_t(finished.Pid())), "[N/A]");
    EXPECT_EQ(CCUtil::GetProcessName(0), "[N/A]");
}

} // namespace
