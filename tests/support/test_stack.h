// A throwaway Velora stack for tests: made by scripts/make-stack.sh in a
// fresh folder under the system's temporary folder (opened so that Apache's
// www-data children can read it), on free loopback ports, with a hosts file
// of its own so that no test touches /etc/hosts. Its services are started and
// stopped with the velora-svc of this build.
//
// Suites that only need a running stack use TestStack::Shared() (started on
// first use, stopped when the program ends); suites that check creation or
// stopping make their own. Under ctest the programs that use it share the
// test run's stack (the environment variable VEL_SHARED_STACK names its
// description file): made once, kept as a copy while new, and put back as
// new for each program, which is far quicker than making one. Run alone, a
// program makes its own and removes it at the end. Everything throws
// std::runtime_error with the relevant output or log when it fails.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

struct HttpReply {
    int status = 0;      // 0 when no answer came
    std::string headers; // the status line and the header lines
    std::string body;
};

class TestStack {
public:
    TestStack();  // creates the stack (services not started)
    ~TestStack(); // stops services it started, removes the folder it made

    TestStack(const TestStack&) = delete;
    TestStack& operator=(const TestStack&) = delete;

    static TestStack& Shared(); // the run's, or created and started on first use

    // The test run's shared stack: made in a folder of its own with a copy
    // of it as new, described in `description` for the programs; and stopped
    // and removed again. A stack an interrupted run left behind goes first.
    static void SetUpRunStack(const std::string& description);
    static void TearDownRunStack(const std::string& description);

    const wxString& Dir() const { return m_dir; }
    std::string Path(const std::string& relative) const; // inside the stack
    std::string CodebaseDir() const { return Path("htdocs/velora-drupal"); }
    int ApachePort() const { return m_apachePort; }
    int MysqlPort() const { return m_mysqlPort; }
    const std::string& AdminPassword() const { return m_adminPassword; }
    const ChildResult& Creation() const { return m_creation; }

    // velora-svc --dir <stack>/services <args>
    ChildResult Svc(const std::vector<std::string>& args, double seconds = 30) const;
    void StartServices();
    void StopServices();
    void RestartApache();
    // The servers now listen on other ports (the panel moved them):
    // requests and SQL go there from now on.
    void MovedTo(int apachePort, int mysqlPort);

    // GET (or POST with `form`, url-encoded) of `path` on the stack's Apache,
    // with `host` as the host name the request names. Redirects are not
    // followed; `cookieJar` keeps cookies between calls when not empty.
    HttpReply Http(const std::string& path, const std::string& host = "localhost",
                   const std::string& form = std::string(),
                   const std::string& cookieJar = std::string()) const;

    // Runs SQL as the administrative account over TCP; returns the output
    // of the client in batch mode without column names.
    std::string Sql(const std::string& sql, const std::string& user = "root") const;
    ChildResult TrySql(const std::string& sql, const std::string& user = "root") const;

    // Runs the stack's setup script with plain values (Base64-encoded here;
    // the password on standard input, as the panel passes it).
    ChildResult Setup(const std::string& siteName, const std::string& user, const std::string& password,
                      const std::string& email, const std::string& baseUrl) const;
    // Whether `password` verifies against a stored hash, asked of the stack's PHP.
    bool PasswordVerifies(const std::string& password, const std::string& hash) const;

    // Runs scripts/make-stack.sh of this source tree with `args`.
    static ChildResult MakeStack(const std::vector<std::string>& args, double seconds = 30);
    static std::string Base64(const std::string& bytes);
    static void WriteText(const std::string& path, const std::string& text);
    static std::string ReadText(const std::string& path);

private:
    // The stack `description` names, services stopped and put back as new.
    explicit TestStack(const std::string& description);

    std::unique_ptr<TempDir> m_temp; // the folder this object made, if it made one
    wxString m_dir;
    int m_apachePort = 0;
    int m_mysqlPort = 0;
    std::string m_adminPassword;
    ChildResult m_creation;
    bool m_apacheStarted = false;
    bool m_mysqlStarted = false;
};
