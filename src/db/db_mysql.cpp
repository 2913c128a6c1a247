#include "db/db_mysql.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "platform/ports.h"

#include <mariadb/errmsg.h>
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>

velAutoPtr<velMysqlAPI> velMysqlAPI::ms_api;
const wxChar* const velDbMySQL::NOT_RUNNING_MESSAGE = wxS("MariaDB is not running: start the stack and try again.");

namespace {

// The library stays loaded until the process ends.
wxDynamicLibrary& TheLibrary()
{
    static wxDynamicLibrary lib;
    return lib;
}

// A loading begun by StartLoading and not yet taken by Init: its path and
// whether it loaded. Touched under the binding mutex only; the loading
// thread touches the library alone, and only until the future is ready.
struct PendingLoad {
    wxString path;
    std::future<bool> loaded;
};

PendingLoad& Pending()
{
    static PendingLoad pending;
    return pending;
}

// Guards the binding and the pending loading: a connection may be opened on
// any thread, and the first one to need the table finishes the binding.
std::mutex& BindingMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool LoadQuietly(wxDynamicLibrary& lib, const wxString& path)
{
    wxLogNull quiet; // the caller's exception names the path
    return lib.Load(path, wxDL_NOW | wxDL_VERBATIM);
}

template <typename Fn> void BindFunction(wxDynamicLibrary& lib, Fn& fn, const char* name)
{
    void* sym = nullptr;
    {
        wxLogNull quiet; // the exception below says it better
        if (lib.HasSymbol(name))
            sym = lib.GetSymbol(name);
    }
    if (!sym) {
        wxFAIL_MSG(wxString(name) + " != 0");
        CC_THROW(CCDBException, "velMysqlAPI::velMysqlAPI",
                 wxString::Format("Cannot import function - '%s'", name));
    }
    fn = reinterpret_cast<Fn>(sym);
}

// The client's error text: UTF-8 from a current server, else one byte per
// character so that nothing is lost.
wxString ErrorText(const char* err)
{
    if (!err)
        return wxString();
    wxString text = wxString::FromUTF8(err);
    return text.empty() && *err ? wxString(err, wxConvISO8859_1) : text;
}

wxString FromUtf8(const char* bytes, size_t length)
{
    return bytes ? wxString::FromUTF8(bytes, length) : wxString();
}

} // namespace

velMysqlAPI::velMysqlAPI(wxDynamicLibrary& lib)
{
#define VEL_BIND(name) BindFunction(lib, name, #name)
    VEL_BIND(mysql_real_connect);
    VEL_BIND(mysql_close);
    VEL_BIND(mysql_options);
    VEL_BIND(mysql_init);
    VEL_BIND(mysql_select_db);
    VEL_BIND(mysql_query);
    VEL_BIND(mysql_store_result);
    VEL_BIND(mysql_field_count);
    VEL_BIND(mysql_num_fields);
    VEL_BIND(mysql_fetch_row);
    VEL_BIND(mysql_fetch_lengths);
    VEL_BIND(mysql_free_result);
    VEL_BIND(mysql_set_character_set);
    VEL_BIND(mysql_real_escape_string);
    VEL_BIND(mysql_errno);
    VEL_BIND(mysql_error);
#undef VEL_BIND
}

void velMysqlAPI::LoadLibrary(wxDynamicLibrary& lib, const wxString& path)
{
    if (!LoadQuietly(lib, path))
        CC_THROW(CCDBException, "velMysqlAPI::Init", "Cannot load dll: " + path);
}

void velMysqlAPI::StartLoading(const wxString& path)
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    PendingLoad& pending = Pending();
    wxDynamicLibrary& lib = TheLibrary();
    if (ms_api.Get() || pending.loaded.valid() || lib.IsLoaded())
        return;
    wxLogMessage("%s", "Load mysql dll:" + path);
    pending.path = path;
    // The path is copied: the thread shares nothing with the caller but the library.
    pending.loaded = std::async(std::launch::async, [path, &lib] { return LoadQuietly(lib, path); });
}

void velMysqlAPI::Bind(const wxString* path)
{
    if (ms_api.Get())
        return;
    wxDynamicLibrary& lib = TheLibrary();
    PendingLoad& pending = Pending();
    if (pending.loaded.valid()) {
        const bool loaded = pending.loaded.get(); // leaves the future empty
        if (!loaded)
            CC_THROW(CCDBException, "velMysqlAPI::Init", "Cannot load dll: " + pending.path);
    } else if (!path) {
        CC_THROW(CCDBException, "velDbMySQL::Connect", "MySQL client library is not loaded");
    } else {
        wxLogMessage("%s", "Load mysql dll:" + *path);
        if (!lib.IsLoaded())
            LoadLibrary(lib, *path);
    }
    ms_api.Reset(new velMysqlAPI(lib));
}

void velMysqlAPI::Init(const wxString& path)
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    Bind(&path);
}

velMysqlAPI& velMysqlAPI::Bound()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    Bind(nullptr);
    return *ms_api;
}

velMysqlAPI& velMysqlAPI::Get()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    wxASSERT_MSG(ms_api.Get() != 0, "ms_api.Get() != 0");
    return *ms_api;
}

bool velMysqlAPI::IsInitialized()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    return ms_api.Get() != nullptr;
}

wxString velMysqlAPI::StackLibraryPath(const wxString& installDir)
{
    const wxString sep = wxFILE_SEP_PATH;
    return installDir + sep + "apache" + sep + "bin" + sep + "libmysql.so";
}

// ---- velDbMySQL --------------------------------------------------------------

velDbMySQL::velDbMySQL() : m_api(nullptr), m_connected(false)
{
    std::memset(&m_mysql, 0, sizeof(m_mysql));
}

velDbMySQL::~velDbMySQL()
{
    Close();
}

void velDbMySQL::Connect(const wxString& host, int port, const wxString& user, const wxString& password)
{
    wxASSERT_MSG(!m_connected, "!m_connected");
    Close();
    // The table is taken now, not when the object was made: a connection
    // object may well exist before start-up has bound the library, and one
    // that connects while the loading still runs waits for it.
    m_api = &velMysqlAPI::Bound();
    wxLogMessage("mysql connect. host:%s port:%d user:%s", host, port, user);

    m_api->mysql_init(&m_mysql);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    m_api->mysql_options(&m_mysql, MYSQL_OPT_PROTOCOL, &protocol);
    // A server that takes the connection and never answers (a stopped
    // mariadbd, a wrong program on the port) must not hold the caller, the
    // GUI thread mostly, for ever.
    unsigned int connectTimeout = CONNECT_TIMEOUT_S, ioTimeout = IO_TIMEOUT_S;
    m_api->mysql_options(&m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    m_api->mysql_options(&m_mysql, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    m_api->mysql_options(&m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);

    // Connection parameters go to the library as ASCII.
    const std::string h = CCUtil::ToAscii(host), u = CCUtil::ToAscii(user), p = CCUtil::ToAscii(password);
    m_connected =
        m_api->mysql_real_connect(&m_mysql, host.empty() ? nullptr : h.c_str(), u.c_str(), p.c_str(), nullptr,
                                  static_cast<unsigned int>(port), nullptr, 0) != nullptr;
    if (!m_connected) {
        // The handle holds the error text; read it, then free what init took.
        const unsigned int error = m_api->mysql_errno(&m_mysql);
        wxString text = ErrorText(m_api->mysql_error(&m_mysql));
        m_api->mysql_close(&m_mysql);
        if (text.empty())
            text = "Cannot connect";
        const wxString message = DescribeConnectFailure(host, port, error, text);
        if (message != "MySQL Error:" + text)
            wxLogMessage("mysql connect failed: %s", text); // the client's own words, for the log
        CC_THROW(CCDBException, "velDbMySQL::ThrowIfMysqlError", message);
    }
    if (m_api->mysql_set_character_set(&m_mysql, "utf8") != 0) {
        // Closed before raising, so a scope that failed to open leaks nothing.
        wxString err = ErrorText(m_api->mysql_error(&m_mysql));
        Close();
        CC_THROW(CCDBException, "velDbMySQL::ThrowIfMysqlError", "MySQL Error:" + err);
    }
}

wxString velDbMySQL::DescribeConnectFailure(const wxString& host, int port, unsigned int error,
                                            const wxString& clientText)
{
    const bool local = host.empty() || host == "localhost" || host == "127.0.0.1";
    // Nothing listens on the port: the one thing to do is to start the server.
    if (local && (error == CR_CONNECTION_ERROR || error == CR_CONN_HOST_ERROR) && !velPorts::IsListening(port))
        return NOT_RUNNING_MESSAGE;
    // Something took the connection and said nothing until the time ran out:
    // a stopped server, or another program on the port.
    if (error == CR_SERVER_LOST && clientText.Contains("initial communication packet"))
        return wxString::Format("MariaDB does not answer on port %d.\n"
                                "The connection was taken but nothing came back within %u seconds: stop and start "
                                "the stack, then try again.",
                                port, CONNECT_TIMEOUT_S);
    return "MySQL Error:" + clientText;
}

void velDbMySQL::Close()
{
    if (!m_connected)
        return;
    m_api->mysql_close(&m_mysql);
    m_connected = false;
}

void velDbMySQL::RequireConnection(const wxChar* function)
{
    // A closed handle must never reach the library: it would crash.
    if (!m_connected)
        throw CCDBException(wxS(__FILE__), __LINE__, function, "MySQL Error:not connected");
}

wxString velDbMySQL::MaskForLog(const wxString& sql, const wxString& hidden)
{
    wxString shown = sql;
    if (!hidden.empty())
        shown.Replace(hidden, "**********");
    return shown;
}

MYSQL_RES* velDbMySQL::Query(const wxString& sql, const wxString& hiddenValue)
{
    wxLogInfo("%s", "Run SQL: " + MaskForLog(sql, hiddenValue));
    RequireConnection(wxS("velDbMySQL::Query"));
    const wxScopedCharBuffer utf8 = sql.utf8_str();
    if (m_api->mysql_query(&m_mysql, utf8.data()) != 0) {
        ThrowIfMysqlError();
        CC_THROW(CCDBException, "velDbMySQL::ThrowIfMysqlError",
                 wxString::Format("MySQL Error:error %u", m_api->mysql_errno(&m_mysql)));
    }
    return m_api->mysql_store_result(&m_mysql);
}

void velDbMySQL::Execute(const wxString& sql, const wxString& hiddenValue)
{
    if (MYSQL_RES* res = Query(sql, hiddenValue))
        m_api->mysql_free_result(res);
}

bool velDbMySQL::FetchOne(const wxString& sql, wxString* value)
{
    MYSQL_RES* res = Query(sql);
    if (!res) {
        if (m_api->mysql_errno(&m_mysql) == 0)
            CC_THROW(CCDBException, "velDbMySQL::FetchOne", "Query returned no data");
        ThrowIfMysqlError();
        return false;
    }
    wxASSERT_MSG(m_api->mysql_num_fields(res) > 0, "numFields > 0");
    MYSQL_ROW row = m_api->mysql_fetch_row(res);
    const bool found = row != nullptr;
    if (found && value) {
        const unsigned long* lengths = m_api->mysql_fetch_lengths(res);
        *value = FromUtf8(row[0], lengths[0]);
    }
    m_api->mysql_free_result(res);
    return found;
}

bool velDbMySQL::FetchMulti(const wxString& sql, wxArrayString* values)
{
    wxASSERT_MSG(values != 0, "res != 0");
    MYSQL_RES* res = Query(sql);
    if (!res) {
        if (m_api->mysql_errno(&m_mysql) == 0)
            CC_THROW(CCDBException, "velDbMySQL::FetchMulti", "Query returned no data");
        ThrowIfMysqlError();
        return false;
    }
    const unsigned int numFields = m_api->mysql_num_fields(res);
    wxASSERT_MSG(numFields > 0, "numFields > 0");
    MYSQL_ROW row = m_api->mysql_fetch_row(res);
    const bool found = row != nullptr;
    if (found && values) {
        const unsigned long* lengths = m_api->mysql_fetch_lengths(res);
        values->clear();
        for (unsigned int i = 0; i < numFields; ++i)
            values->push_back(FromUtf8(row[i], lengths[i]));
    }
    m_api->mysql_free_result(res);
    return found;
}

wxString velDbMySQL::Escape(const wxString& text)
{
    RequireConnection(wxS("velDbMySQL::Escape"));
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const size_t length = utf8.length();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length * 2 + 1]);
    if (!buffer)
        CC_THROW(CCDBException, "velDbMySQL::Escape", "Out of memory");
    const unsigned long written = m_api->mysql_real_escape_string(&m_mysql, buffer.get(), utf8.data(),
                                                                  static_cast<unsigned long>(length));
    return wxString::FromUTF8(buffer.get(), written);
}

void velDbMySQL::ThrowIfMysqlError()
{
    if (!m_api)
        return;
    const char* err = m_api->mysql_error(&m_mysql);
    if (err && *err)
        CC_THROW(CCDBException, "velDbMySQL::ThrowIfMysqlError", "MySQL Error:" + ErrorText(err));
}

wxString velDbMySQL::QuoteIdentifier(const wxString& name)
{
    wxString quoted = name;
    quoted.Replace("`", "``");
    return "`" + quoted + "`";
}
