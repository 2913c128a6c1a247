// Whether a TCP port is free to listen on. Any thread may call it.
#pragma once

namespace velPortProbe {

// Binds and listens on the port on every local IPv4 address, without
// SO_REUSEADDR, and closes the socket again at once. False when that fails.
bool CanListenOnTcpPort(int port);

} // namespace velPortProbe
