/*
 * Tries a TCP port by really taking it for a moment, so the answer can be outdated once the probe
 * socket closes.
 */
#include "platform/port_probe.h"

#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velPortProbe {

bool CanListenOnTcpPort(int port)
{
    // Port 0 would let bind pick a free port itself, and the cast below would cut 65537 to 1.
    if (port <= 0 || port > 65535)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);
    return ok;
}

} // namespace velPortProbe
