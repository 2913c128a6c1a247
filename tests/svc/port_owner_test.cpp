// Which process owns a local port, and what it is called, with real sockets
// held by helper processes.
#include "platform/ports.h"
#include "platform/processes.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// Whether a server holds a listening TCP socket: the test of the service
// manager for "running". Only listening sockets count, IPv4 and IPv6, of
// the process itself or, when asked, of a direct child.
TEST_F(PortOwnerTest, ListeningSocketsOfAProcessOrItsChildren)
{
    SocketHolder tcp(m_services, "tcp");
    SocketHolder udp(m_services, "udp");
    ASSERT_GT(tcp.Port(), 0);
    ASSERT_GT(udp.Port(), 0);
    const std::string python = TestServices::Python();
    auto ready = [&](const std::string& file, ChildProcess& child) {
        return WaitUntil([&] { return std::filesystem::exists(file) || !child.Running(); }) &&
               child.Running();
    };
    // A client with a connected socket only.
    const std::string connectedFile = (m_temp / "connected").utf8_string();
    ChildProcess client({python, "-c",
                         "import socket, sys, time\n"
                         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                         "open(sys.argv[2], 'w').close()\n"
                         "time.sleep(60)\n",
                         std::to_string(tcp.Port()), connectedFile});
    ASSERT_TRUE(ready(connectedFile, client));
    // A shell whose child listens.
    const std::string childFile = (m_temp / "child-port").utf8_string();
    ChildProcess parent({"sh", "-c", "\"$0\" \"$1\" tcp --port-file \"$2\" & wait", python,
                         m_services.ScriptPath(), childFile});
    ASSERT_TRUE(ready(childFile, parent));
    // An IPv6 listener, where the machine has IPv6.
    const std::string v6File = (m_temp / "v6").utf8_string();
    ChildProcess v6({python, "-c",
                     "import socket, sys, time\n"
                     "s = socket.socket(socket.AF_INET6)\n"
                     "s.bind(('::1', 0))\n"
                     "s.listen(4)\n"
                     "open(sys.argv[1], 'w').close()\n"
                     "time.sleep(60)\n",
                     v6File});
    const bool haveV6 = ready(v6File, v6);

    struct Case {
        const char* what;
        int pid;
        bool withChildren;
        bool holds;
    } cases[] = {
        {"tcp listener", tcp.Pid(), false, true},
        {"udp socket", udp.Pid(), true, false},
        {"connected tcp socket only", client.Pid(), true, false},
        {"listener held by a child, children asked for", parent.Pid(), true, true},
        {"listener held by a child, children not asked for", parent.Pid(), false, false},
        {"this test, which holds no listener itself", velProcess::Self(), false, false},
        {"ipv6 listener", haveV6 ? v6.Pid() : 0, false, haveV6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velPorts::HoldsListeningTcpSocket(c.pid, c.withChildren), c.holds) << c.what;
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
