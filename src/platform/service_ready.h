// Whether a server process is ready for its clients. Listening is enough for
// most servers; a database server binds its port well before it accepts
// connections (and a stop request sent in that time can be lost on it), so a
// definition may ask for more: the server's own greeting on a connection.
//
// A Probe belongs to one thread at a time (the service handle that owns it).
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace velServiceReady {

enum class Check {
    Listening,      // holds a listening TCP socket (itself or a direct child)
    MysqlHandshake, // and sends the MySQL protocol's initial handshake on it
};

// The value of a definition's ReadyCheck key: "listening" or "mysql"
// (case does not matter). False for anything else.
bool ParseCheck(const wxString& text, Check& check);

// One server's readiness, asked again and again while it starts. For a
// handshake, one connection is kept open between the questions, so that a
// server that has not begun to accept yet is connected to once, not once per
// question, and its greeting is seen the moment it comes (WaitFd).
class Probe {
public:
    Probe() = default;
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Whether process `pid`, started at `startTime`, is ready by `check`.
    // Waits up to `waitMs` for a greeting that has not come yet. Once a
    // process was seen ready, asking again about it costs nothing.
    bool IsReady(int pid, uint64_t startTime, Check check, int waitMs);
    // A descriptor that becomes readable when the awaited greeting arrives
    // (or the connection ends); -1 when nothing is awaited.
    int WaitFd() const { return m_fd; }

private:
    bool Handshake(int waitMs);
    void Close();

    int m_fd = -1;
    int m_pid = 0;
    uint64_t m_startTime = 0;
    bool m_ready = false; // m_pid/m_startTime was seen ready
    std::string m_received;
};

// What the first packet of a MySQL or MariaDB server says, from its first
// bytes: 1 ready (a handshake, or an error that only a running server sends,
// such as too many connections), 0 not ready (it is shutting down, or the
// bytes are no such packet), -1 more bytes are needed.
int ReadGreeting(const std::string& bytes);

} // namespace velServiceReady
