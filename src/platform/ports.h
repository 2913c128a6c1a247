// Who holds which local port, read from the kernel's socket tables.
//
// Every function may be called from any thread and never throws. Only
// processes whose descriptors the caller may read can be found as owners.
#pragma once

#include <cstdint>
#include <vector>

#include <netinet/in.h>

namespace velPorts {

enum class Proto { Tcp, Udp };

// Socket inodes of the IPv4 table of `proto` whose local port is `port`, in
// table order, every state counted (listening and connected alike).
std::vector<uint64_t> SocketInodes(Proto proto, int port);

// The process holding the first socket of `inodes` (in their order) that
// some process holds; 0 when none.
int FindOwner(const std::vector<uint64_t>& inodes);

// Whether any process, of any user, listens on local TCP port `port` (IPv4
// or IPv6). Unlike a bind probe, connections of a server that ended (left
// in TIME_WAIT) do not count.
bool IsListening(int port);

// The process owning local IPv4 port `port`: the TCP table first, then UDP.
// 0 when no process is found.
int GetPortOwnerPID(int port);

// Whether `pid` holds a listening TCP socket (IPv4 or IPv6). With
// `withChildren`, a socket held by a direct child counts too (servers whose
// workers inherit the listener).
bool HoldsListeningTcpSocket(int pid, bool withChildren);

// A local TCP address a socket listens on.
struct Endpoint {
    int family = AF_INET;     // AF_INET or AF_INET6
    uint8_t address[16] = {}; // network order: 4 bytes for IPv4, 16 for IPv6
    int port = 0;
};

// Where `pid` (and, with `withChildren`, its direct children) listens for
// TCP connections, in no particular order; empty when it does not.
std::vector<Endpoint> ListeningTcpEndpoints(int pid, bool withChildren);

} // namespace velPorts
