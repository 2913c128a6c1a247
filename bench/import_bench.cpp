// How fast a site import loads its dump: the MySQL client fed by the
// console command worker, exactly as the import runs it, against the same
// client reading the file from the shell. Both load a generated
// mysqldump-style dump (a few tables, multi-row INSERTs, deterministic) into
// a throwaway MariaDB server, alternating, three times each, as ".sql" and
// as ".sql.gz" (there against `zcat | mariadb`).
//
// Standard output gets one line per measure, tab-separated:
//   label  project_seconds  baseline_seconds  ratio  goal
// (medians; ratio = project / baseline). Everything else goes to standard
// error. Options: --mb N (size of the dump, default 200), --rounds N
// (default 3).
#include "bg/bg_worker.h"
#include "bg/console_cmd.h"
#include "platform/processes.h"
#include "settings/site_import_cmd.h"

#include "bench_dump.h"

#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const double GOAL = 1.05;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

class Bench : public velIBackgroundTaskManagerHost {
public:
    Bench(const MariaDbServer& server, const std::string& client) : m_server(server), m_client(client) {}

    void Reset() { m_server.Run("DROP DATABASE IF EXISTS bench; CREATE DATABASE bench;"); }

    // The client reading the file from the shell.
    double Baseline(const std::string& dump, bool gz)
    {
        Reset();
        const std::string client = Quoted(m_client) + " --protocol=tcp --host=localhost -P" +
                                   std::to_string(m_server.Port()) + " -uroot --database=bench";
        const std::string line = gz ? "zcat " + Quoted(dump) + " | " + client : client + " < " + Quoted(dump);
        const auto start = std::chrono::steady_clock::now();
        const ChildResult r = RunChild({"sh", "-c", line}, 7200);
        const double seconds = Seconds(start);
        if (r.exitCode != 0)
            throw std::runtime_error("the shell import failed: " + r.err);
        return seconds;
    }

    // The worker, as the import runs it, behind a real event loop.
    double Project(const std::string& dump)
    {
        Reset();
        velBackgroundTaskManager manager(this);
        manager.AddTask(velSiteImportCommand::CreateDbLoadStep(wxString::FromUTF8(m_client), m_server.Port(),
                                                               "root", wxString(), "bench",
                                                               wxString::FromUTF8(dump)));
        wxEventLoop loop;
        m_loop = &loop;
        const auto start = std::chrono::steady_clock::now();
        manager.Start();
        if (!m_finished)
            loop.Run();
        const double seconds = Seconds(start);
        m_loop = nullptr;
        m_finished = false;
        if (!m_success)
            throw std::runtime_error("the worker's import failed: " + m_message.utf8_string());
        return seconds;
    }

    std::string Rows(const std::string& table) const
    {
        return m_server.QueryOne("SELECT COUNT(*) FROM bench." + table);
    }

private:
    void OnTasksDone(bool success, const wxString& message) override
    {
        m_success = success;
        m_message = message;
        m_finished = true;
        if (m_loop)
            m_loop->Exit();
    }
    void OnTaskProgress(const wxString&) override {}

    const MariaDbServer& m_server;
    std::string m_client;
    wxEventLoopBase* m_loop = nullptr;
    bool m_finished = false;
    bool m_success = false;
    wxString m_message;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Run(long megabytes, int rounds)
{
    const std::string client = velProcess::FindProgram("mariadb").utf8_string();
    if (client.empty())
        throw std::runtime_error("the mariadb client is not installed");
    // A server that is not the bottleneck either: a buffer pool and redo log
    // that hold the whole dump, and no flush at every commit.
    std::unique_ptr<MariaDbServer> server =
        MariaDbServer::StartWith({"--innodb-buffer-pool-size=768M", "--innodb-log-file-size=512M",
                                  "--innodb-flush-log-at-trx-commit=0", "--max-allowed-packet=64M"});
    TempDir dir;
    const std::string sql = (dir / "dump.sql").utf8_string();
    const std::string gz = sql + ".gz";
    fprintf(stderr, "writing a %ld MB dump...\n", megabytes);
    const long nodes = WriteBenchDump(sql, megabytes);
    if (RunChild({"sh", "-c", "gzip -c " + Quoted(sql) + " > " + Quoted(gz)}, 3600).exitCode != 0)
        throw std::runtime_error("gzip failed");

    Bench bench(*server, client);
    // One import nobody times: the server's caches start warm for both sides.
    bench.Baseline(sql, false);
    struct Measure {
        const char* name;
        const std::string& file;
        bool gz;
        std::vector<double> project, baseline;
    } measures[] = {{"dump import, .sql (vs the mariadb client reading the file)", sql, false, {}, {}},
                    {"dump import, .sql.gz (vs zcat piped into the mariadb client)", gz, true, {}, {}}};
    for (Measure& m : measures) {
        for (int round = 0; round < rounds; ++round) {
            m.baseline.push_back(bench.Baseline(m.file, m.gz));
            m.project.push_back(bench.Project(m.file));
            if (bench.Rows("node") != std::to_string(nodes))
                throw std::runtime_error(std::string("the worker loaded ") + bench.Rows("node") +
                                         " nodes, not " + std::to_string(nodes));
            fprintf(stderr, "%s round %d: shell %.2f s, worker %.2f s\n", m.name, round + 1,
                    m.baseline.back(), m.project.back());
        }
    }
    bool met = true;
    for (const Measure& m : measures) {
        const double project = Median(m.project);
        const double baseline = Median(m.baseline);
        const double ratio = project / baseline;
        met = met && ratio <= GOAL;
        printf("%s\t%.3f\t%.3f\t%.3f\t<=%.2f\n", m.name, project, baseline, ratio, GOAL);
    }
    fflush(stdout);
    return met ? 0 : 1;
}

} // namespace

class BenchApp : public wxApp {
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxLog::SetLogLevel(wxLOG_Warning); // the worker's trace is not the measure
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    long megabytes = 200;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mb")
            megabytes = std::atol(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    if (megabytes <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: bench_import [--mb N] [--rounds N]\n");
        return 2;
    }
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    int result;
    try {
        result = Run(megabytes, rounds);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_import: %s\n", e.what());
        result = 2;
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
