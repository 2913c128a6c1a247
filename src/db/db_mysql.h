// The MySQL client library, bound by name at run time (velMysqlAPI), and one
// client connection over it (velDbMySQL).
//
// The library is never linked at build time: start-up loads the stack's own
// copy once with velMysqlAPI::Init and every connection takes its functions
// from velMysqlAPI::Get(). Only the types of <mysql.h> are used here.
//
// Threads: StartLoading and Init run on the GUI thread during start-up; the
// loading StartLoading begins runs on a thread of its own, and whichever
// thread needs the table first (Init, or a Connect) waits for it and binds.
// The binding is guarded by a mutex of its own. A velDbMySQL has no lock;
// one thread uses a connection at a time.
// Errors are CCDBException.
#pragma once

#include "core/autoptr.h"

#include <mariadb/mysql.h> // types only; the library is bound at run time
#include <wx/arrstr.h>
#include <wx/string.h>

class wxDynamicLibrary;

// The sixteen client functions, named and ordered as in the library.
struct velMysqlAPI {
    // Looks up every function in `lib`; the first missing one raises
    // "Cannot import function - '<name>'". The library stays loaded.
    explicit velMysqlAPI(wxDynamicLibrary& lib);

    decltype(&::mysql_real_connect) mysql_real_connect = nullptr;
    decltype(&::mysql_close) mysql_close = nullptr;
    decltype(&::mysql_options) mysql_options = nullptr;
    decltype(&::mysql_init) mysql_init = nullptr;
    decltype(&::mysql_select_db) mysql_select_db = nullptr;
    decltype(&::mysql_query) mysql_query = nullptr;
    decltype(&::mysql_store_result) mysql_store_result = nullptr;
    decltype(&::mysql_field_count) mysql_field_count = nullptr;
    decltype(&::mysql_num_fields) mysql_num_fields = nullptr;
    decltype(&::mysql_fetch_row) mysql_fetch_row = nullptr;
    decltype(&::mysql_fetch_lengths) mysql_fetch_lengths = nullptr;
    decltype(&::mysql_free_result) mysql_free_result = nullptr;
    decltype(&::mysql_set_character_set) mysql_set_character_set = nullptr;
    decltype(&::mysql_real_escape_string) mysql_real_escape_string = nullptr;
    decltype(&::mysql_errno) mysql_errno = nullptr;
    decltype(&::mysql_error) mysql_error = nullptr;

    // Loads and binds the library at `path` once per process; later calls do
    // nothing. Raises "Cannot load dll: <path>" or "Cannot import function".
    static void Init(const wxString& path);
    // The bound table for a connection about to be made, on any thread:
    // finishes a loading that StartLoading began (waiting for it) and raises
    // what Init raises for it. Raises "MySQL client library is not loaded"
    // when no loading was ever begun.
    static velMysqlAPI& Bound();
    // Begins loading the library at `path` on a thread of its own and
    // returns at once, so that other start-up work goes on meanwhile. The
    // next Init waits for that loading, whatever its own `path`, binds the
    // functions and raises what Init raises for `path`. Does nothing once
    // the library is bound.
    static void StartLoading(const wxString& path);
    // The table once bound (debug assertion otherwise).
    static velMysqlAPI& Get();
    static bool IsInitialized();

    // Loads `path` into `lib`, resolving all imports at once; raises
    // "Cannot load dll: <path>" on failure.
    static void LoadLibrary(wxDynamicLibrary& lib, const wxString& path);

    // {installDir}/apache/bin/libmysql.so, where the stack keeps the library.
    static wxString StackLibraryPath(const wxString& installDir);

private:
    // Binds the loaded library, finishing a pending loading first; with no
    // loading pending, loads `path`. Called with the binding mutex held.
    static void Bind(const wxString* path);

    static velAutoPtr<velMysqlAPI> ms_api;
};

// One connection. Not copyable; the client handle lives inside the object.
class velDbMySQL {
public:
    velDbMySQL();
    ~velDbMySQL();
    velDbMySQL(const velDbMySQL&) = delete;
    velDbMySQL& operator=(const velDbMySQL&) = delete;

    // How long a connection waits for the server: to connect, and for each
    // read or write once connected. A call that runs out raises.
    static constexpr unsigned int CONNECT_TIMEOUT_S = 5;
    static constexpr unsigned int IO_TIMEOUT_S = 30;
    // What a failed Connect says when nothing listens on the server's port.
    static const wxChar* const NOT_RUNNING_MESSAGE;

    // Always TCP (an empty host is the local server), character set "utf8".
    // Takes the bound client functions now (velMysqlAPI::Bound), so the
    // object may be made before start-up binds the library. The password is
    // never logged. A failed Connect leaves the object closed and raises
    // NOT_RUNNING_MESSAGE when nothing listens on a local port, "MariaDB does
    // not answer on port N." when the server took the connection but sent
    // nothing in time, else "MySQL Error:<client text>".
    void Connect(const wxString& host, int port, const wxString& user, const wxString& password);
    void Close();
    bool IsConnected() const { return m_connected; }

    // Runs one statement, logging it as "Run SQL: ..." at informational level
    // with every occurrence of `hiddenValue` masked. Returns the stored result
    // set (the caller frees it) or null for a statement without one.
    MYSQL_RES* Query(const wxString& sql, const wxString& hiddenValue = wxString());
    void Execute(const wxString& sql, const wxString& hiddenValue = wxString());

    // The first column of the first row into `value` (may be null); false
    // when no row came back. A statement without result set raises
    // "Query returned no data".
    bool FetchOne(const wxString& sql, wxString* value);
    // Every column of the first row, in column order.
    bool FetchMulti(const wxString& sql, wxArrayString* values);

    // Escapes text for a single-quoted string literal on this connection.
    wxString Escape(const wxString& text);
    // Raises "MySQL Error:<client text>" when the handle reports an error.
    void ThrowIfMysqlError();

    // `name` between backquotes with inner backquotes doubled: the standard
    // identifier quoting, which string escaping does not give.
    static wxString QuoteIdentifier(const wxString& name);
    // Masks `hidden` in `sql` as the log shows it.
    static wxString MaskForLog(const wxString& sql, const wxString& hidden);
    // The message of a failed connect: the client's error number and text
    // as the user needs them (see Connect).
    static wxString DescribeConnectFailure(const wxString& host, int port, unsigned int error,
                                           const wxString& clientText);

private:
    void RequireConnection(const wxChar* function);

    velMysqlAPI* m_api; // null until the first Connect
    MYSQL m_mysql;
    bool m_connected;
};
