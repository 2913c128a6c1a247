#include "platform/ports.h"

#include "platform/processes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

#include <cerrno>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velPorts {

namespace {

constexpr const char* TCP_LISTEN = "0A";
// The kernel's number of the listening state (TCP_LISTEN of its headers).
constexpr int TCP_STATE_LISTEN = 10;

struct Row {
    int localPort = 0;
    std::string localAddress; // as the table prints it: hex words of the host's byte order
    std::string state;
    uint64_t inode = 0;
};

// Rows of /proc/net/tcp, tcp6, udp ...: "sl local rem st queues timer
// retransmits uid timeout inode ...", addresses as HEXADDR:HEXPORT.
std::vector<Row> ReadTable(const char* path)
{
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode))
            continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        Row row;
        row.localPort = int(std::strtol(local.c_str() + colon + 1, nullptr, 16));
        row.localAddress = local.substr(0, colon);
        row.state = state;
        row.inode = std::strtoull(inode.c_str(), nullptr, 10);
        rows.push_back(row);
    }
    return rows;
}

// Socket inodes behind the descriptors of one process.
std::set<uint64_t> SocketsOf(int pid)
{
    std::set<uint64_t> sockets;
    const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir)
        return sockets;
    char target[128];
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = dirPath + "/" + entry->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        // "socket:[12345]"
        if (std::strncmp(target, "socket:[", 8) == 0)
            sockets.insert(std::strtoull(target + 8, nullptr, 10));
    }
    ::closedir(dir);
    return sockets;
}

// The listening TCP sockets of one address family by inode, asked of the
// kernel's socket diagnostics: it walks only its table of listeners, where
// reading /proc/net/tcp walks every connection. False when the kernel does
// not answer (no netlink socket allowed, an old kernel).
bool ListeningTcpByDiag(int family, std::map<uint64_t, Endpoint>& sockets)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = uint8_t(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_STATE_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                       sizeof kernel) == ssize_t(sizeof message);
    bool done = false;
    alignas(nlmsghdr) char buffer[16384];
    while (ok && !done) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = int(n);
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (socket->idiag_state != TCP_STATE_LISTEN || socket->idiag_inode == 0)
                continue;
            Endpoint endpoint;
            endpoint.family = socket->idiag_family;
            endpoint.port = ntohs(socket->id.idiag_sport);
            std::memcpy(endpoint.address, socket->id.idiag_src, socket->idiag_family == AF_INET6 ? 16 : 4);
            sockets[socket->idiag_inode] = endpoint;
        }
    }
    ::close(fd);
    return ok && done;
}

// An address as /proc/net/tcp{,6} prints it: 32-bit words in hex, each in
// the host's byte order.
void ParseTableAddress(const std::string& hex, Endpoint& endpoint)
{
    endpoint.family = hex.size() == 32 ? AF_INET6 : AF_INET;
    for (size_t word = 0; word * 8 + 8 <= hex.size() && word < 4; ++word) {
        const uint32_t value = uint32_t(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
        std::memcpy(endpoint.address + word * 4, &value, 4);
    }
}

// Every listening TCP socket of the machine (IPv4 and IPv6), by inode.
std::map<uint64_t, Endpoint> ListeningTcpSockets()
{
    std::map<uint64_t, Endpoint> byDiag;
    if (ListeningTcpByDiag(AF_INET, byDiag) && ListeningTcpByDiag(AF_INET6, byDiag))
        return byDiag;
    std::map<uint64_t, Endpoint> sockets;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
        for (const Row& row : ReadTable(path))
            if (row.state == TCP_LISTEN && row.inode != 0) {
                Endpoint endpoint;
                ParseTableAddress(row.localAddress, endpoint);
                endpoint.port = row.localPort;
                sockets[row.inode] = endpoint;
            }
    return sockets;
}

// The listening sockets among the descriptors of `pid` (and its children).
std::vector<Endpoint> ListenersOf(int pid, bool withChildren, bool firstOnly)
{
    std::vector<Endpoint> found;
    const std::map<uint64_t, Endpoint> listening = ListeningTcpSockets();
    if (listening.empty())
        return found;
    auto collect = [&](int holder) {
        for (uint64_t socket : SocketsOf(holder)) {
            const auto it = listening.find(socket);
            if (it != listening.end())
                found.push_back(it->second);
        }
        return firstOnly && !found.empty();
    };
    if (collect(pid) || !found.empty() || !withChildren)
        return found;
    // Children only when asked, and only when the process itself holds no
    // listener: listing them costs a look at /proc per thread.
    for (int child : velProcess::Children(pid))
        if (collect(child))
            break;
    return found;
}

} // namespace

std::vector<uint64_t> SocketInodes(Proto proto, int port)
{
    std::vector<uint64_t> inodes;
    for (const Row& row : ReadTable(proto == Proto::Tcp ? "/proc/net/tcp" : "/proc/net/udp"))
        // Sockets in TIME_WAIT belong to nobody any more (inode 0).
        if (row.localPort == port && row.inode != 0)
            inodes.push_back(row.inode);
    return inodes;
}

int FindOwner(const std::vector<uint64_t>& inodes)
{
    if (inodes.empty())
        return 0;
    const std::set<uint64_t> wanted(inodes.begin(), inodes.end());
    std::unordered_map<uint64_t, int> owners;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != 0 || pid <= 0)
            continue;
        for (uint64_t socket : SocketsOf(int(pid)))
            if (wanted.count(socket) && !owners.count(socket))
                owners[socket] = int(pid);
    }
    ::closedir(dir);
    for (uint64_t inode : inodes) {
        auto it = owners.find(inode);
        if (it != owners.end())
            return it->second;
    }
    return 0;
}

bool IsListening(int port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const Row& row : ReadTable(table)) {
            if (row.localPort == port && row.state == TCP_LISTEN)
                return true;
        }
    }
    return false;
}

int GetPortOwnerPID(int port)
{
    if (int pid = FindOwner(SocketInodes(Proto::Tcp, port)))
        return pid;
    return FindOwner(SocketInodes(Proto::Udp, port));
}

bool HoldsListeningTcpSocket(int pid, bool withChildren)
{
    return !ListenersOf(pid, withChildren, true).empty();
}

std::vector<Endpoint> ListeningTcpEndpoints(int pid, bool withChildren)
{
    return ListenersOf(pid, withChildren, false);
}

} // namespace velPorts
