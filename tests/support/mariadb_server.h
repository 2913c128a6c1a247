// A throwaway MariaDB server for tests: one per test program, started on first
// use with Debian's mariadbd from a fresh data folder on a free loopback port,
// and killed (its folder removed) when the program ends. The data folder is a
// copy of one that mariadb-install-db initialises once per build folder
// (tests/mariadb-data-template there). The administrative account is root with an empty password,
// reachable over TCP on 127.0.0.1.
//
// Suites that need it call MariaDbServer::Shared() (it throws when the server
// cannot be started, with the server's error log in the message) and bind
// the client library with MariaDbServer::BindClientLibrary().
#pragma once

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

class MariaDbServer {
public:
    static MariaDbServer& Shared();
    // A server of its own, with `extraOptions` after the usual ones (a
    // benchmark wants a bigger buffer pool and redo log than tests need);
    // stopped and removed with the object. Throws as Shared() does.
    static std::unique_ptr<MariaDbServer> StartWith(const std::vector<std::string>& extraOptions);

    int Port() const { return m_port; }
    const wxString& DataDir() const { return m_dataDir; }

    // The system's MariaDB client library (libmariadb.so.3), found through
    // the linker cache or a list of usual places; empty when missing.
    static wxString ClientLibraryPath();
    // velMysqlAPI::Init with that library.
    static void BindClientLibrary();

    // A loopback TCP port on which nothing listens right now.
    static int FreePort();

    // The initialised data folder that every server copies (made on first
    // use), and the server options it was made with.
    static std::string DataTemplate();
    static const std::vector<std::string>& ServerOptions();

    // Runs SQL statements as root through a connection of its own (no
    // velDbMySQL, so a test can set up state without the code under test).
    // Throws std::runtime_error with the server's message on failure.
    void Run(const std::string& sql) const;
    // The first column of the first row, or "<none>" when no row came back.
    std::string QueryOne(const std::string& sql, const std::string& user = "root",
                         const std::string& password = "") const;

    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

private:
    explicit MariaDbServer(const std::vector<std::string>& extraOptions = {});
    void Start();
    void Stop();

    std::vector<std::string> m_extraOptions;
    wxString m_dataDir;
    wxString m_baseDir;
    int m_port = 0;
    int m_pid = 0;
};
