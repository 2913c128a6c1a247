/*
 * Runs a complete Apache and MariaDB stack for tests, made by make-stack.sh in a temporary folder
 * and controlled through velora-svc. A test program uses Shared(), which makes the stack once and
 * starts its services; if the environment names a description file, it instead restores the stack
 * that SetUpRunStack() prepared, and TearDownRunStack() removes that one after the run. The two
 * started flags decide what StartServices() and StopServices() still have to do. Http(), Sql() and
 * Setup() then work on the stack through curl, the mariadb client and the stack's own PHP.
 */
#include "support/test_stack.h"

#include "support/mariadb_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const char* const APACHE_SERVICE = "velora-apache";
const char* const MYSQL_SERVICE = "velora-mariadb";

std::string Describe(const ChildResult& r)
{
    std::ostringstream s;
    s << "exit " << r.exitCode << (r.timedOut ? " (timed out)" : "") << "\nstdout:\n"
      << r.out << "\nstderr:\n"
      << r.err;
    return s.str();
}

std::string Tail(const std::string& path, size_t bytes = 3000)
{
    const std::string text = TestStack::ReadText(path);
    // Keeps the end, where the latest messages are: of 5000 bytes, those from 2000 on. A missing
    // file gives an empty text.
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// "key=value" lines of a description or a settings file.
std::string ValueOf(const std::string& text, const std::string& key)
{
    // The key must begin a line, so "dir" does not match inside "xdir=/a", and the value runs to
    // the end of that line. From "apachePort=8081" it takes "8081". The key goes into the pattern
    // unescaped, so it must hold no special characters.
    std::smatch m;
    if (std::regex_search(text, m, std::regex("(^|\n)" + key + "=([^\n]*)")))
        return m[2];
    return std::string();
}

} // namespace

TestStack::TestStack() : m_temp(std::make_unique<TempDir>())
{
    // mkdtemp made the folder private; Apache's children must traverse it.
    fs::permissions(m_temp->Path().utf8_string(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    m_dir = *m_temp / "stack";
    m_apachePort = MariaDbServer::FreePort();
    // Nothing has bound the first port yet, so the same number may be offered again.
    do {
        m_mysqlPort = MariaDbServer::FreePort();
    } while (m_mysqlPort == m_apachePort);

    m_creation = MakeStack({"--stack", m_dir.utf8_string(), "--build", VEL_BUILD_DIR, "--apache-port",
                            std::to_string(m_apachePort), "--mysql-port", std::to_string(m_mysqlPort),
                            "--private-hosts"});
    if (m_creation.exitCode != 0)
        throw std::runtime_error("make-stack.sh failed: " + Describe(m_creation));

    std::smatch m;
    // Takes the text between the quotes of the script's output: "password 'abc'" gives abc.
    // Changing that message in make-stack.sh would leave the password unset here without an error.
    static const std::regex password("password '([^']+)'");
    if (std::regex_search(m_creation.out, m, password))
        m_adminPassword = m[1];
}

// Puts a prepared stack back to its first state at its old place and ports. This object has no
// TempDir, so its destructor stops the services but leaves the folder for TearDownRunStack().
TestStack::TestStack(const std::string& description)
{
    const std::string text = ReadText(description);
    m_dir = wxString::FromUTF8(ValueOf(text, "dir"));
    const std::string asNew = ValueOf(text, "new");
    m_adminPassword = ValueOf(text, "password");
    m_apachePort = std::atoi(ValueOf(text, "apachePort").c_str());
    m_mysqlPort = std::atoi(ValueOf(text, "mysqlPort").c_str());
    // Checked before anything is deleted: the old stack may go only if there is a fresh copy to
    // replace it. An unreadable description ends here too, as all its values are empty.
    if (m_dir.empty() || !fs::exists(asNew + "/dynamic.ini"))
        throw std::runtime_error("no shared stack as " + description + " describes:\n" + text);
    // Whatever the program before left running goes first (stopping a
    // stopped service is no error).
    if (fs::exists(Path("services"))) {
        // This object started nothing, but StopServices() skips services whose flag is not set.
        m_apacheStarted = m_mysqlStarted = true;
        StopServices();
    }
    std::error_code ec;
    // The target has to be gone first: into an existing folder, cp would put the copy as a
    // subfolder named "new" instead of replacing it.
    fs::remove_all(m_dir.utf8_string(), ec);
    const ChildResult copy = RunChild({"cp", "-a", asNew, m_dir.utf8_string()});
    if (copy.exitCode != 0)
        throw std::runtime_error("cannot put the shared stack back as new: " + Describe(copy));
}

TestStack::~TestStack()
{
    // An exception leaving a destructor would end the program, and StopServices() throws when a
    // stop fails.
    try {
        // Whoever started them (this object, a test through velora-svc, a
        // panel): a server must not outlive its folder.
        m_apacheStarted = m_mysqlStarted = true;
        StopServices();
    } catch (const std::exception&) {
        // The folder goes anyway; a server left over would show in the next run's logs.
    }
}

TestStack& TestStack::Shared()
{
    static std::unique_ptr<TestStack> stack;
    static std::string failure;
    static std::mutex mutex;
    // Held while the stack is being made, so a second thread waits for the finished one instead of
    // making its own.
    std::lock_guard<std::mutex> lock(mutex);
    // A stack that failed once is not made again for every test.
    if (!failure.empty())
        throw std::runtime_error(failure);
    if (!stack) {
        try {
            const char* description = std::getenv("VEL_SHARED_STACK");
            std::unique_ptr<TestStack> made;
            if (description && *description)
                made.reset(new TestStack(std::string(description)));
            else
                made = std::make_unique<TestStack>();
            // The stack is kept only after its services run. If this throws, made goes out of
            // scope and its destructor stops whatever did start.
            made->StartServices();
            stack = std::move(made);
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
    }
    return *stack;
}

// Prepares one stack for several test programs: makes it, copies it while no service has run yet,
// and writes down where both lie. The copy sits beside the stack in the same temporary folder, so
// removing that folder takes both. If a step fails before the release at the end, the folder is
// removed as usual.
void TestStack::SetUpRunStack(const std::string& description)
{
    TearDownRunStack(description);
    TestStack stack;
    const std::string asNew = (*stack.m_temp / "new").utf8_string();
    const ChildResult copy = RunChild({"cp", "-a", stack.m_dir.utf8_string(), asNew});
    if (copy.exitCode != 0)
        throw std::runtime_error("cannot keep the shared stack as new: " + Describe(copy));
    // These keys are the ones the constructor and TearDownRunStack() look up through ValueOf(). A
    // value must not contain a line break, where reading it would stop.
    WriteText(description, "dir=" + stack.m_dir.utf8_string() + "\nnew=" + asNew +
                               "\npassword=" + stack.m_adminPassword +
                               "\napachePort=" + std::to_string(stack.m_apachePort) +
                               "\nmysqlPort=" + std::to_string(stack.m_mysqlPort) + "\n");
    // The folder outlives this object: the clean-up removes it.
    stack.m_temp.release();
}

// Does nothing without a description, so SetUpRunStack() can call it first to clear away an
// earlier run. Failed stops are collected and thrown only at the end, after the folder and
// description are gone, so that one failure does not block the next run.
void TestStack::TearDownRunStack(const std::string& description)
{
    if (!fs::exists(description))
        return;
    const fs::path dir = ValueOf(ReadText(description), "dir");
    std::string failure;
    if (fs::exists(dir / "services")) {
        const std::vector<std::string> svc = {std::string(VEL_BUILD_DIR) + "/velora-svc", "--dir",
                                              (dir / "services").string(), "stop"};
        for (const char* service : {APACHE_SERVICE, MYSQL_SERVICE}) {
            std::vector<std::string> argv = svc;
            argv.push_back(service);
            const ChildResult r = RunChild(argv);
            if (r.exitCode != 0)
                failure += std::string(service) + ": " + Describe(r) + "\n";
        }
    }
    // Only a folder the set-up made (a TempDir) is removed.
    if (dir.parent_path().filename().string().rfind("velora-test-", 0) == 0) {
        // For a stack in /tmp/velora-test-Ab12Cd/stack this removes /tmp/velora-test-Ab12Cd, with
        // the copy in it.
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }
    fs::remove(description);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

std::string TestStack::Path(const std::string& relative) const
{
    return m_dir.utf8_string() + "/" + relative;
}

ChildResult TestStack::Svc(const std::vector<std::string>& args, double seconds) const
{
    std::vector<std::string> argv = {std::string(VEL_BUILD_DIR) + "/velora-svc", "--dir", Path("services")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, seconds);
}

void TestStack::StartServices()
{
    // The flags make repeated calls harmless. Each is set right after its own start, so if Apache
    // fails, MariaDB is still known to run and StopServices() stops it.
    if (!m_mysqlStarted) {
        const ChildResult r = Svc({"start", MYSQL_SERVICE});
        if (r.exitCode != 0)
            throw std::runtime_error("MariaDB did not start: " + Describe(r) + "\nerror log:\n" +
                                     Tail(Path("mysql/logs/error.log")));
        m_mysqlStarted = true;
    }
    if (!m_apacheStarted) {
        const ChildResult r = Svc({"start", APACHE_SERVICE});
        if (r.exitCode != 0)
            throw std::runtime_error("Apache did not start: " + Describe(r) + "\nerror log:\n" +
                                     Tail(Path("apache/logs/error.log")));
        m_apacheStarted = true;
    }
}

void TestStack::StopServices()
{
    std::string failures;
    if (m_apacheStarted) {
        const ChildResult r = Svc({"stop", APACHE_SERVICE});
        // Cleared before the result is looked at: a failed stop is reported once and not tried
        // again by the next call, and MariaDB still gets its turn.
        m_apacheStarted = false;
        if (r.exitCode != 0)
            failures += "Apache: " + Describe(r) + "\n";
    }
    if (m_mysqlStarted) {
        const ChildResult r = Svc({"stop", MYSQL_SERVICE});
        m_mysqlStarted = false;
        if (r.exitCode != 0)
            failures += "MariaDB: " + Describe(r) + "\n";
    }
    if (!failures.empty())
        throw std::runtime_error("stopping the stack failed:\n" + failures);
}

void TestStack::RestartApache()
{
    if (m_apacheStarted) {
        const ChildResult r = Svc({"stop", APACHE_SERVICE});
        if (r.exitCode != 0)
            throw std::runtime_error("Apache did not stop: " + Describe(r));
        // Cleared only after a successful stop, so a later StopServices() tries again if this one
        // failed.
        m_apacheStarted = false;
    }
    // Starts MariaDB too if it is not marked as started.
    StartServices();
}

// Only records the ports that Http() and TrySql() use from now on; it moves no server itself.
void TestStack::MovedTo(int apachePort, int mysqlPort)
{
    m_apachePort = apachePort;
    m_mysqlPort = mysqlPort;
}

HttpReply TestStack::Http(const std::string& path, const std::string& host, const std::string& form,
                          const std::string& cookieJar) const
{
    const std::string port = std::to_string(m_apachePort);
    // --resolve sends the host name to the loopback address without a DNS lookup, while Apache
    // still sees that name. --noproxy keeps proxies set in the environment out of the way. -i puts
    // the headers before the body, which the split below relies on. Redirects are not followed, so
    // a test sees the 302 itself.
    std::vector<std::string> argv = {"curl",
                                     "-s",
                                     "-S",
                                     "-i",
                                     "--max-time",
                                     "60",
                                     "--noproxy",
                                     "*",
                                     "--resolve",
                                     host + ":" + port + ":127.0.0.1",
                                     "http://" + host + ":" + port + path};
    if (!form.empty()) {
        // --data turns the request into a POST. curl takes a value beginning with "@" as the name
        // of a file to send.
        argv.push_back("--data");
        argv.push_back(form);
    }
    if (!cookieJar.empty()) {
        // The same file is read and written back, so a login carries over to the next call with
        // that jar.
        argv.insert(argv.end(), {"-b", cookieJar, "-c", cookieJar});
    }
    const ChildResult r = RunChild(argv);
    HttpReply reply;
    // The first blank line ends the headers. If curl fails, there is none: the body stays empty
    // and the status keeps its initial value, without an exception.
    const size_t split = r.out.find("\r\n\r\n");
    reply.headers = r.out.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : r.out.substr(split + 4);
    std::smatch m;
    static const std::regex status("^HTTP/[0-9.]+ ([0-9]{3})");
    if (std::regex_search(reply.headers, m, status))
        reply.status = std::stoi(m[1]);
    return reply;
}

ChildResult TestStack::TrySql(const std::string& sql, const std::string& user) const
{
    // --no-defaults must be the first option and keeps the user's own settings out. The protocol
    // is forced because the client may otherwise pick a socket file for local connections and
    // ignore the port. Rows come as plain lines without a heading, so "SELECT 1" gives "1" and a
    // line end.
    return RunChild({"mariadb", "--no-defaults", "--protocol=tcp", "-h", "127.0.0.1", "-P",
                     std::to_string(m_mysqlPort), "-u", user, "--batch", "--skip-column-names", "-e", sql},
                    60);
}

std::string TestStack::Sql(const std::string& sql, const std::string& user) const
{
    const ChildResult r = TrySql(sql, user);
    if (r.exitCode != 0)
        throw std::runtime_error("SQL failed: " + sql + "\n" + Describe(r));
    return r.out;
}

// Runs the codebase's setup script with the stack's PHP. The values travel as Base64, so blanks,
// quotes and non-ASCII bytes reach it unchanged.
ChildResult TestStack::Setup(const std::string& siteName, const std::string& user,
                             const std::string& password, const std::string& email,
                             const std::string& baseUrl) const
{
    // The password on standard input, as the panel passes it.
    return RunChild({Path("php/bin/php"), CodebaseDir() + "/scripts/velora-setup.php", "finishinst",
                     "--profile=" + Base64("velora"), "--site_name=" + Base64(siteName),
                     "--username=" + Base64(user), "--password=-", "--email=" + Base64(email),
                     "--baseurl=" + Base64(baseUrl)},
                    120, {}, Base64(password) + "\n");
}

bool TestStack::PasswordVerifies(const std::string& password, const std::string& hash) const
{
    // Only exit code 0 means a match; PHP failing for another reason counts as no match too.
    return RunChild({Path("php/bin/php"), "-r", "exit(password_verify($argv[1], $argv[2]) ? 0 : 1);",
                     password, hash})
               .exitCode == 0;
}

ChildResult TestStack::MakeStack(const std::vector<std::string>& args, double seconds)
{
    std::vector<std::string> argv = {"bash", std::string(VEL_SOURCE_DIR) + "/scripts/make-stack.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, seconds);
}

std::string TestStack::Base64(const std::string& bytes)
{
    static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Packs three bytes into 24 bits and reads them as four groups of six: "Man" is 0x4D616E
        // and gives "TWFu". The casts matter: a signed char from 0x80 up would turn negative and
        // index outside the table.
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    // One byte left gives two characters and two pads: "M" becomes "TQ==". Two bytes left give
    // three and one: "Ma" becomes "TWE=". Empty input skips both and stays empty.
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

void TestStack::WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string TestStack::ReadText(const std::string& path)
{
    // A file that cannot be opened gives an empty text rather than an error, so callers that need
    // it must check what they got.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
