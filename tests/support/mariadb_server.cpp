/*
 * Starts a private mariadbd on a loopback port, talks to it through the mariadb command-line
 * client, and removes it with its files. The constructor calls Start, which copies the folder from
 * DataTemplate, forks the server and polls with CanConnect until it answers; Run and QueryOne then
 * reach it through m_port. RunProgram carries the short-lived helpers (client, installer,
 * ldconfig), while the server is forked separately because it must keep running. m_pid is non-zero
 * only while a server that has answered is held, and both the retry loop and Stop rely on that.
 */
#include "support/mariadb_server.h"

#include "support/child_process.h"

#include "db/db_mysql.h"

#include <wx/filename.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// exitCode stays -1 for a program that did not exit by itself, for example one killed by a signal.
struct ProcessResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs a program without a shell and collects what it prints.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& stdinText = "")
{
    int outPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(inPipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child makes the pipe ends its standard streams, then closes the originals. If it kept
    // inPipe[1] open, it would hold a writer on its own input and never see the end of it.
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        ExecOrExit(args);
    }
    // The parent drops the child's ends. With outPipe[1] still open here, the read loop below
    // would wait forever, as the pipe would still have a writer after the child is gone.
    close(inPipe[0]);
    close(outPipe[1]);
    // Statements are short; the child reads them all before it answers.
    if (!stdinText.empty() && write(inPipe[1], stdinText.data(), stdinText.size()) < 0) {
        // The child's exit code reports what went wrong.
    }
    // Closing gives the child its end of input, also when stdinText is empty; the client needs it
    // to finish.
    close(inPipe[1]);
    ProcessResult result;
    char buffer[4096];
    ssize_t n;
    // Output is drained before waitpid: a child that filled the pipe would block on writing and
    // never exit if it were waited for first.
    while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool CanConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A file that cannot be opened gives an empty string, so an error message can still be built when
// the log was never written.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

MariaDbServer& MariaDbServer::Shared()
{
    // One attempt per program: a server that failed to start fails every
    // test that needs it with the same message, without new attempts.
    static std::string failure;
    // Being static, the server is destroyed at normal program exit, and its destructor stops the
    // process and removes the folder.
    static std::unique_ptr<MariaDbServer> server;
    if (!server && failure.empty()) {
        try {
            server.reset(new MariaDbServer());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!server)
        throw std::runtime_error(failure);
    return *server;
}

std::unique_ptr<MariaDbServer> MariaDbServer::StartWith(const std::vector<std::string>& extraOptions)
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MariaDbServer>(new MariaDbServer(extraOptions));
}

MariaDbServer::MariaDbServer(const std::vector<std::string>& extraOptions) : m_extraOptions(extraOptions)
{
    // A constructor that throws never gets its destructor run, so the folder made by a
    // half-finished Start has to be removed here.
    try {
        Start();
    } catch (...) {
        Stop();
        throw;
    }
}

MariaDbServer::~MariaDbServer()
{
    Stop();
}

int MariaDbServer::FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no free loopback port");
    }
    const int port = ntohs(addr.sin_port);
    // The port is released here and another program may take it before the caller binds it; Start
    // copes by trying again with a new one.
    close(fd);
    return port;
}

wxString MariaDbServer::ClientLibraryPath()
{
    const ProcessResult cache = RunProgram({"/sbin/ldconfig", "-p"});
    std::istringstream lines(cache.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Entries look like "libmariadb.so.3 (libc6,x86-64) => /usr/lib/libmariadb.so.3"; the path
        // begins 3 characters after the arrow is found. Entries whose file is gone are passed
        // over.
        const auto arrow = line.find("=> ");
        if (line.find("libmariadb.so.3") != std::string::npos && arrow != std::string::npos) {
            const std::string path = line.substr(arrow + 3);
            if (fs::exists(path))
                return wxString::FromUTF8(path);
        }
    }
    // Reached when the linker cache names no existing file, or when ldconfig could not be run.
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/libmariadb.so.3", "/usr/lib/aarch64-linux-gnu/libmariadb.so.3",
          "/usr/lib64/libmariadb.so.3", "/usr/lib/libmariadb.so.3"}) {
        if (fs::exists(candidate))
            return candidate;
    }
    return wxString();
}

void MariaDbServer::BindClientLibrary()
{
    const wxString path = ClientLibraryPath();
    if (path.empty())
        throw std::runtime_error("libmariadb.so.3 not found");
    velMysqlAPI::Init(path);
}

namespace {

// Server options shared by the data-folder template and the servers started
// from it: small InnoDB files, no binary log, nothing that a test needs.
const std::vector<std::string> SERVER_OPTIONS = {"--innodb-log-file-size=4M", "--innodb-buffer-pool-size=16M",
                                                 "--skip-log-bin"};

} // namespace

const std::vector<std::string>& MariaDbServer::ServerOptions()
{
    return SERVER_OPTIONS;
}

// An initialised data folder, made once per build folder and copied for
// each server: initialising takes seconds, copying a fraction of one.
std::string MariaDbServer::DataTemplate()
{
    const fs::path tmpl = fs::path(VEL_BUILD_DIR) / "tests" / "mariadb-data-template";
    // The "mysql" folder of system tables marks a finished template. One that exists is reused as
    // it is, so a change to SERVER_OPTIONS does not reach it until the folder is deleted.
    if (fs::exists(tmpl / "mysql"))
        return tmpl.string();
    // Made beside its final place and renamed into it, so that programs
    // starting together never see half a template.
    std::string work = (fs::path(VEL_BUILD_DIR) / "tests" / "mariadb-data-XXXXXX").string();
    fs::create_directories(fs::path(work).parent_path());
    // mkdtemp replaces the X characters in place, so from here on work holds the real folder name.
    if (!mkdtemp(work.data()))
        throw std::runtime_error("mkdtemp failed");
    std::vector<std::string> args = {"mariadb-install-db",
                                     "--no-defaults",
                                     "--datadir=" + work + "/data",
                                     "--user=root",
                                     "--auth-root-authentication-method=normal",
                                     "--skip-test-db"};
    args.insert(args.end(), SERVER_OPTIONS.begin(), SERVER_OPTIONS.end());
    const ProcessResult install = RunProgram(args);
    std::error_code ec;
    if (install.exitCode != 0) {
        fs::remove_all(work, ec);
        throw std::runtime_error("mariadb-install-db failed:\n" + install.output);
    }
    fs::rename(fs::path(work) / "data", tmpl, ec); // fails harmlessly when another program was first
    fs::remove_all(work, ec);
    // Checked whoever did the rename: the template may be ours or another program's, and either
    // will do.
    if (!fs::exists(tmpl / "mysql"))
        throw std::runtime_error("no MariaDB data template in " + tmpl.string());
    return tmpl.string();
}

void MariaDbServer::Start()
{
    std::string base = (fs::temp_directory_path() / "velora-mariadb-XXXXXX").string();
    if (!mkdtemp(base.data()))
        throw std::runtime_error("mkdtemp failed");
    // Recorded as soon as the folder exists, so that Stop can remove it if any later step throws.
    m_baseDir = wxString::FromUTF8(base);
    const std::string data = base + "/data";
    m_dataDir = wxString::FromUTF8(data);
    fs::copy(DataTemplate(), data, fs::copy_options::recursive);

    const std::string errLog = base + "/error.log";
    // Up to five attempts, each with a new port but the same data folder and error log. The loop
    // ends early once m_pid is set.
    for (int attempt = 0; attempt < 5 && m_pid == 0; ++attempt) {
        const int port = FreePort();
        std::vector<std::string> args = {"mariadbd",
                                         "--no-defaults",
                                         "--datadir=" + data,
                                         "--user=root",
                                         "--bind-address=127.0.0.1",
                                         "--port=" + std::to_string(port),
                                         "--socket=" + base + "/mysqld.sock",
                                         "--pid-file=" + base + "/mysqld.pid",
                                         "--log-error=" + errLog,
                                         "--skip-innodb-doublewrite"};
        args.insert(args.end(), SERVER_OPTIONS.begin(), SERVER_OPTIONS.end());
        // Extra options come last because mariadbd lets a later value override an earlier one: a
        // caller's --innodb-buffer-pool-size replaces the 16M above.
        args.insert(args.end(), m_extraOptions.begin(), m_extraOptions.end());
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            // The server goes down with the test program, even if it crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            ExecOrExit(args);
        }
        // Wait until it accepts connections or gives up (a port taken
        // meanwhile makes it exit; then try another one).
        for (int i = 0; i < 1200; ++i) {
            // 1200 rounds with a 50 ms pause give each attempt about 60 seconds. With WNOHANG,
            // waitpid returns 0 while the server runs and its pid once it has exited, which ends
            // the wait early with m_pid still 0.
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (CanConnect(port)) {
                // Set only after a connection succeeded, so a caller that gets a constructed
                // object can send SQL at once.
                m_pid = pid;
                m_port = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_pid == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (m_pid == 0)
        throw std::runtime_error("mariadbd did not start:\n" + ReadText(errLog));
}

// Serves both the destructor and a failed constructor, so each part is skipped when there is
// nothing to undo, and a second call does nothing. The process is reaped before its folder goes,
// since a live server could still write there.
void MariaDbServer::Stop()
{
    if (m_pid > 0) {
        // Its data is thrown away next, so there is nothing to shut down cleanly.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    if (!m_baseDir.empty()) {
        std::error_code ec;
        fs::remove_all(m_baseDir.utf8_string(), ec);
        m_baseDir.clear();
    }
}

void MariaDbServer::Run(const std::string& sql) const
{
    // The SQL travels over standard input, so it needs no quoting. -N leaves out column names and
    // -B prints plain tab-separated rows, which QueryOne depends on.
    const ProcessResult r =
        RunProgram({"mariadb", "--no-defaults", "--default-character-set=utf8mb4", "--protocol=TCP", "-h",
                    "127.0.0.1", "-P", std::to_string(m_port), "-u", "root", "-N", "-B"},
                   sql);
    if (r.exitCode != 0)
        throw std::runtime_error("SQL failed: " + sql + "\n" + r.output);
}

std::string MariaDbServer::QueryOne(const std::string& sql, const std::string& user,
                                    const std::string& password) const
{
    std::vector<std::string> args = {"mariadb",
                                     "--no-defaults",
                                     "--default-character-set=utf8mb4",
                                     "--protocol=TCP",
                                     "-h",
                                     "127.0.0.1",
                                     "-P",
                                     std::to_string(m_port),
                                     "-u",
                                     user,
                                     "-N",
                                     "-B"};
    // Without this option the client logs in with no password, as root does here.
    if (!password.empty())
        args.push_back("--password=" + password);
    const ProcessResult r = RunProgram(args, sql);
    if (r.exitCode != 0)
        throw std::runtime_error(r.output);
    if (r.output.empty())
        return "<none>";
    return r.output.substr(0, r.output.find_first_of("\t\n"));
}
