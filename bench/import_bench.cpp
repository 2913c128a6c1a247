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

// xorshift64*: the same dump on every run and machine.
class Random {
public:
    uint64_t Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ULL;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t m_state = 88172645463325252ULL;
};

const char* const WORDS[] = {"lorem",   "ipsum",  "dolor",     "sit",     "amet",    "drupal",  "node",
                             "garden",  "river",  "café",      "naïve",   "o'brien", "stack",   "module",
                             "theme",   "block",  "taxonomy",  "view",    "field",   "panel",   "cache",
                             "session", "update", "migration", "release", "patch",   "comment", "user"};

// Text as mysqldump writes it inside single quotes.
void AppendText(std::string& out, Random& random, int minBytes, int maxBytes)
{
    const int target = minBytes + random.Below(maxBytes - minBytes);
    const size_t start = out.size();
    while (static_cast<int>(out.size() - start) < target) {
        const char* word = WORDS[random.Below(sizeof WORDS / sizeof *WORDS)];
        for (const char* p = word; *p; ++p) {
            if (*p == '\'')
                out += "\\'";
            else
                out += *p;
        }
        out += random.Below(12) == 0 ? ".\\n" : " ";
    }
}

// Multi-row INSERTs of about 1 MB, as mysqldump's extended inserts are.
class TableWriter {
public:
    TableWriter(std::ofstream& out, const std::string& table) : m_out(out), m_table(table) {}
    ~TableWriter() { Flush(); }
    void Row(const std::string& values)
    {
        m_line += m_line.empty() ? "INSERT INTO `" + m_table + "` VALUES " : ",";
        m_line += "(" + values + ")";
        if (m_line.size() > 1000000)
            Flush();
    }

private:
    void Flush()
    {
        if (m_line.empty())
            return;
        m_out << m_line << ";\n";
        m_line.clear();
    }
    std::ofstream& m_out;
    std::string m_table;
    std::string m_line;
};

// Returns the number of node rows written.
long WriteDump(const std::string& path, long megabytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
           "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n\n"
           "DROP TABLE IF EXISTS `node`;\n"
           "CREATE TABLE `node` (\n  `nid` int(10) unsigned NOT NULL,\n  `type` varchar(32) NOT NULL,\n"
           "  `title` varchar(255) NOT NULL,\n  `uid` int(11) NOT NULL,\n  `created` int(11) NOT NULL,\n"
           "  `body` longtext NOT NULL,\n  PRIMARY KEY (`nid`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "DROP TABLE IF EXISTS `comments`;\n"
           "CREATE TABLE `comments` (\n  `cid` int(10) unsigned NOT NULL,\n  `nid` int(10) unsigned NOT "
           "NULL,\n"
           "  `subject` varchar(64) NOT NULL,\n  `comment` longtext NOT NULL,\n  `timestamp` int(11) NOT "
           "NULL,\n"
           "  PRIMARY KEY (`cid`),\n  KEY `nid` (`nid`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "DROP TABLE IF EXISTS `watchdog`;\n"
           "CREATE TABLE `watchdog` (\n  `wid` int(10) unsigned NOT NULL,\n  `type` varchar(64) NOT NULL,\n"
           "  `message` text NOT NULL,\n  `timestamp` int(11) NOT NULL,\n  PRIMARY KEY (`wid`)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n";

    Random random;
    const long target = megabytes * 1024 * 1024;
    long nodes = 0, comments = 0, entries = 0;
    // A block of each table at a time, as long as the dump is short of its size.
    while (static_cast<long>(out.tellp()) < target) {
        {
            TableWriter table(out, "node");
            for (int i = 0; i < 2000; ++i) {
                std::string values = std::to_string(++nodes) + ",'article','";
                AppendText(values, random, 20, 80);
                values += "'," + std::to_string(1 + random.Below(50)) + "," +
                          std::to_string(1600000000 + random.Below(100000000)) + ",'";
                AppendText(values, random, 400, 2400);
                values += "'";
                table.Row(values);
            }
        }
        {
            TableWriter table(out, "comments");
            for (int i = 0; i < 3000; ++i) {
                std::string values =
                    std::to_string(++comments) + "," + std::to_string(1 + random.Below(nodes)) + ",'";
                AppendText(values, random, 10, 40);
                values += "','";
                AppendText(values, random, 50, 600);
                values += "'," + std::to_string(1600000000 + random.Below(100000000));
                table.Row(values);
            }
        }
        {
            TableWriter table(out, "watchdog");
            for (int i = 0; i < 1000; ++i) {
                std::string values = std::to_string(++entries) + ",'content','";
                AppendText(values, random, 20, 120);
                values += "'," + std::to_string(1600000000 + random.Below(100000000));
                table.Row(values);
            }
        }
    }
    out << "\n/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
           "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n";
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return nodes;
}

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
    const long nodes = WriteDump(sql, megabytes);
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
