// velora-site on a site with a 20 MB dump, on a throwaway stack (MariaDB
// running, Apache stopped so that no restart is timed):
//   export   `velora-site export` against `mariadb-dump | gzip` plus a tar
//            of the site folder, the same work by hand;
//   restore  `velora-site restore` of the deleted site against the import
//            baseline, `zcat dump.sql.gz | mariadb` into a fresh database.
// Alternating rounds; standard output gets one line per measure,
// tab-separated: label  project_seconds  baseline_seconds  ratio  goal
// (medians). Options: --mb N (dump size, default 20), --rounds N (default 5).
#include "cfg/cfg.h"
#include "sites/site_mgr.h"

#include "bench_dump.h"

#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The largest project/baseline ratio that still passes: with a baseline of 10.0 s, 10.9 s passes
// (1.09) and 11.5 s misses (1.15).
const double GOAL = 1.1;
// Used as the site's host name, as its folder name under sites/ and as the tool's argument. It
// also goes into a shell command unquoted, so keep it free of blanks and shell characters.
const char* const HOST = "bench.localhost";

// Sorts its own copy, so the caller's values stay in round order. Needs at least one value, which
// main ensures by refusing zero rounds. {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Makes one shell word for the `sh -c` commands, so that a path with blanks stays whole. The text
// must not hold a single quote, which would end the word early.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Seconds that `argv` takes; it must succeed.
double Timed(const std::vector<std::string>& argv, const char* what)
{
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = RunChild(argv, 3600);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed run throws instead of returning, so its time never gets into a median.
    if (r.exitCode != 0)
        throw std::runtime_error(std::string(what) + " failed: " + r.out + r.err);
    return seconds;
}

int Run(long megabytes, int rounds)
{
    MariaDbServer::BindClientLibrary();
    TestStack stack;
    stack.Svc({"start", "velora-mariadb"});
    TempDir work;
    const std::string sql = (work / "dump.sql").utf8_string();
    // Compressed once, before any timing: the import baseline reads this copy, while the site's
    // database is loaded from the plain one.
    const std::string gz = sql + ".gz";
    fprintf(stderr, "writing a %ld MB dump...\n", megabytes);
    WriteBenchDump(sql, megabytes);
    if (RunChild({"sh", "-c", "gzip -c " + Quoted(sql) + " > " + Quoted(gz)}, 3600).exitCode != 0)
        throw std::runtime_error("gzip failed");

    // The site: made by the site manager, its database loaded, a few files.
    velConfig::LoadFrom(stack.Dir());
    std::unique_ptr<velSiteManager> mgr(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
    velSiteInfo si;
    si.host = HOST;
    // The same name is written out in the load command and in the dump by hand below; change all
    // three together.
    si.dbName = "bench_site";
    si.drupalSiteDir = HOST;
    mgr->CreateSite(si);
    const std::string client = stack.Path("mysql/bin/mariadb");
    // TCP is forced because the client otherwise takes "localhost" to mean the Unix socket and
    // does not use the port.
    const std::string connect = Quoted(client) + " --protocol=tcp --host=localhost -P" +
                                std::to_string(stack.MysqlPort()) + " -uroot";
    // Called for its exit code check; the time is dropped.
    Timed({"sh", "-c", connect + " --database=bench_site < " + Quoted(sql)}, "loading the site's dump");
    const std::string sitesDir = stack.CodebaseDir() + "/sites";
    // 40 files of 50000 bytes, 2 MB in all. Each repeats one letter, going back to 'a' at file 26.
    for (int i = 0; i < 40; ++i)
        TestStack::WriteText(sitesDir + "/" + HOST + "/files/upload" + std::to_string(i) + ".txt",
                             std::string(50000, static_cast<char>('a' + i % 26)));
    // The manager was made from the configuration, so it goes first. From here on the site is
    // changed only through the tool's own processes.
    mgr.reset();
    velConfig::ResetForTesting();

    const std::vector<std::string> tool = {stack.Path("velora-site"), "--dir", stack.Dir().utf8_string()};
    // Puts the program and its stack folder before the arguments: {"delete", HOST} becomes
    // `velora-site --dir <stack> delete bench.localhost`.
    const auto site = [&tool](std::vector<std::string> args) {
        args.insert(args.begin(), tool.begin(), tool.end());
        return args;
    };
    const std::string dumpByHand = Quoted(stack.Path("mysql/bin/mariadb-dump")) +
                                   " --protocol=tcp --host=localhost -P" + std::to_string(stack.MysqlPort()) +
                                   " -uroot --single-transaction --routines --triggers --skip-dump-date -- bench_site";
    struct Measure {
        const char* name;
        std::vector<double> project, baseline;
    } exportMeasure{"site export, 20 MB dump (vs mariadb-dump | gzip and a tar of the site folder)", {}, {}},
        restoreMeasure{"site restore, 20 MB dump (vs zcat | mariadb, the import baseline)", {}, {}};
    const std::string out = work.Path().utf8_string();
    // The order inside a round matters: the export needs the site in place, the restore needs it
    // deleted, and the restore brings it back for the next round.
    for (int round = 0; round < rounds; ++round) {
        // The dump and the tar run one after the other, so the baseline is the sum of both.
        exportMeasure.baseline.push_back(
            Timed({"sh", "-c",
                   dumpByHand + " | gzip > " + Quoted(out + "/byhand.sql.gz") + " && tar czf " +
                       Quoted(out + "/byhand.tar.gz") + " -C " + Quoted(sitesDir) + " " + HOST},
                  "the export by hand"));
        exportMeasure.project.push_back(Timed(site({"export", HOST, out + "/site.tar.gz"}), "velora-site export"));

        // Outside the timing, so that the baseline pays for the import alone and each round starts
        // with an empty database.
        stack.Sql("DROP DATABASE IF EXISTS baseline; CREATE DATABASE baseline;");
        restoreMeasure.baseline.push_back(
            Timed({"sh", "-c", "zcat " + Quoted(gz) + " | " + connect + " --database=baseline"}, "the import"));
        // Not part of the measure, but a failed delete ends the run here.
        Timed(site({"delete", HOST}), "velora-site delete");
        restoreMeasure.project.push_back(Timed(site({"restore", HOST}), "velora-site restore"));
        fprintf(stderr, "round %d: export %.2f s (by hand %.2f s), restore %.2f s (import %.2f s)\n", round + 1,
                exportMeasure.project.back(), exportMeasure.baseline.back(), restoreMeasure.project.back(),
                restoreMeasure.baseline.back());
    }
    bool met = true;
    for (const Measure* m : {&exportMeasure, &restoreMeasure}) {
        const double project = Median(m->project);
        const double baseline = Median(m->baseline);
        // Compares the unrounded ratio: 1.1004 prints as 1.100 and still misses. A miss does not
        // stop the loop, so both lines are printed.
        met = met && project / baseline <= GOAL;
        printf("%s\t%.3f\t%.3f\t%.3f\t<=%.2f\n", m->name, project, baseline, project / baseline, GOAL);
    }
    fflush(stdout);
    return met ? 0 : 1;
}

} // namespace

// Exit codes: 0 when both goals are met, 1 when one is missed, 2 for bad options, 3 when a step
// fails.
int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    // SetActiveTarget hands back the previous target, which the caller then owns. Logging to
    // standard error keeps standard output for the measures.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    long megabytes = 20;
    int rounds = 5;
    // Reads options in pairs: a last option without a value is ignored, and so is an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mb")
            megabytes = std::atol(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    // Also catches values that are not numbers, which atol and atoi turn into 0.
    if (megabytes <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: bench_site_tool [--mb N] [--rounds N]\n");
        return 2;
    }
    // Catching here lets Run unwind first, so its stack and temporary folder are destroyed before
    // the program exits.
    try {
        return Run(megabytes, rounds);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_site_tool: %s\n", e.what());
        return 3;
    }
}
