// Running real programs: output capture, exit codes, version probes, paths.
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/exec.h"
#include "platform/pipe_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes an executable shell script and returns its path. The body needs no interpreter line,
// since one is put in front, but it must bring its own line ends. The owner's execute right is set
// afterwards because starting the file directly fails without it.
wxString WriteScript(const TempDir& dir, const wxString& name, const std::string& body)
{
    const wxString path = dir.WriteFile(name, "#!/bin/sh\n" + body);
    fs::permissions(path.utf8_string(), fs::perms::owner_all);
    return path;
}

TEST(CommonExec, CapturesOutputErrorAndExitCode)
{
    const struct {
        std::vector<wxString> argv;
        // A program ended by a signal is reported as 128 plus the signal number, so SIGTERM (15)
        // gives 143.
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {{"/bin/sh", "-c", "echo one; echo two >&2; echo three; exit 3"}, 3, "one\nthree\n", "two\n"},
        // a last line without a line end still gets one; CR LF becomes LF
        {{"/bin/sh", "-c", "printf \"a\\r\\nb\""}, 0, "a\nb\n", ""},
        {{"/bin/true"}, 0, "", ""},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""}, // found in PATH; killed by a signal
        {{"printf", "%s|", "two words", "single quoted", "plain"}, 0, "two words|single quoted|plain|\n", ""},
    };
    for (const auto& c : cases) {
        // Both strings start non-empty so that the cases expecting "" prove that Exec replaces old
        // contents and does not append to them.
        wxString out = "stale", err = "stale";
        EXPECT_EQ(CCUtil::Exec(c.argv, out, err), c.code) << c.argv.back();
        EXPECT_EQ(out, c.out) << c.argv.back();
        EXPECT_EQ(err, c.err) << c.argv.back();
    }
}

// Every argument reaches the program as it was, whatever it holds.
TEST(CommonExec, ArgumentsArriveUnchanged)
{
    const wxString args[] = {
        "plain",
        "two words",
        "quote\"inside",
        "back\\slash and trailing\\",
        "'single quoted'",
        "-hother", // stays one argument; what it means is the program's business
        "",
        "--defaults-extra-file=/tmp/with space/x.cnf",
        "$(id) `id` ; | & > *",
    };
    // printf repeats its format until the arguments run out, so each one comes back followed by a
    // bar and an empty argument shows as a bar alone. A split or dropped argument would change the
    // bars.
    std::vector<wxString> argv = {"printf", "%s|"};
    wxString expected;
    for (const wxString& arg : args) {
        argv.push_back(arg);
        expected << arg << "|";
    }
    wxString out, err;
    ASSERT_EQ(CCUtil::Exec(argv, out, err), 0) << err;
    // The line end is not printf's: Exec adds it to a last line that lacks one.
    EXPECT_EQ(out, expected + "\n");
}

TEST(CommonExec, LargeOutputOnBothStreamsDoesNotBlock)
{
    wxString out, err;
    // Each seq writes 108894 bytes, more than the 64 KB a Linux pipe holds by default. Standard
    // output is filled completely before standard error gets its first byte, so a reader that
    // emptied standard error first would wait forever.
    EXPECT_EQ(CCUtil::Exec({"/bin/sh", "-c", "seq 1 20000; seq 1 20000 >&2"}, out, err), 0);
    EXPECT_TRUE(out.EndsWith("\n19999\n20000\n"));
    EXPECT_TRUE(err.EndsWith("\n19999\n20000\n"));
}

TEST(CommonExec, ProgramThatCannotStartThrows)
{
    TempDir dir;
    const wxString notExecutable = dir.WriteFile("plain.txt", "echo hi\n");
    // Four ways to fail: a missing path, a name not found in PATH, a file without the execute
    // right, and no program at all.
    const std::vector<wxString> commands[] = {
        {"/no/such/program", "--version"},
        {"no-such-program-velora"},
        {notExecutable},
        {},
    };
    for (const std::vector<wxString>& argv : commands) {
        // Rebuilds the text the message must quote, the arguments joined by single blanks. The
        // first command gives "Cannot execute: '/no/such/program --version'", the empty one a pair
        // of quotes with nothing between.
        wxString command;
        for (const wxString& arg : argv)
            command << (command.empty() ? "" : " ") << arg;
        wxString out, err;
        try {
            CCUtil::Exec(argv, out, err);
            ADD_FAILURE() << "no exception for " << command;
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), "Cannot execute: '" + command + "'");
        }
    }
}

// ---- the run API underneath: synchronous and asynchronous -----------------------------

TEST(RunProcess, FeedsItsInputWhileDrainingBothOutputs)
{
    // Far more than a pipe holds each way: neither side may wait for the other.
    std::string input;
    // The lines add up to 1088890 bytes. tee sends each byte to both outputs, so a runner that
    // wrote all the input before reading would stall against a tee that is itself blocked on a
    // full pipe.
    for (int i = 0; i < 100000; ++i)
        input += "line " + std::to_string(i) + "\n";
    velExec::ProcessResult result;
    wxString error;
    ASSERT_TRUE(velExec::RunProcess({"/bin/sh", "-c", "tee /dev/stderr; exit 4"}, result, error, input)) << error;
    EXPECT_EQ(4, result.exitCode);
    EXPECT_EQ(input, result.out);
    EXPECT_EQ(input, result.err);

    // A program that reads none of it still ends and is reported.
    ASSERT_TRUE(velExec::RunProcess({"/bin/sh", "-c", "exec 0<&-; echo done"}, result, error, input)) << error;
    EXPECT_EQ(0, result.exitCode);
    // The same result object held a megabyte from the run before, so this also shows that a new
    // run replaces the old output.
    EXPECT_EQ("done\n", result.out);

    // Unlike CCUtil::Exec, this level does not throw: a failed start is a false answer plus the
    // system's error text.
    EXPECT_FALSE(velExec::RunProcess({"/no/such/program"}, result, error));
    EXPECT_EQ(velExec::ErrorText(ENOENT), error);
}

TEST(ChildStart, PipesAFileASessionOfItsOwnOrDetached)
{
    TempDir dir;
    const wxString log = dir.WriteFile("program.log", "before\n");

    // Pipes on all three streams, the caller's own child.
    velExec::Options piped;
    piped.pipeInput = true;
    velExec::Child child;
    int error = 0;
    ASSERT_TRUE(child.Start({"sh", "-c", "read word; echo \"got $word\"; echo fine >&2; exit 3"}, piped, error))
        << velExec::ErrorText(error);
    ASSERT_EQ(3, velPipeIO::WriteSome(child.InputFd(), "hi\n", 3));
    child.CloseInput();
    // -2 is neither an exit code nor the -1 expected further down for a process that is not a
    // child, so a status left unset cannot pass for a real one.
    int status = -2;
    ASSERT_TRUE(child.Wait(30000, status));
    EXPECT_EQ(3, status);
    std::string out, err;
    // Reading after the exit works because a pipe keeps its data until it is read. It suits only
    // short output: a program with more than a pipe holds would block on writing and never end
    // within the wait.
    velPipeIO::ReadAvailable(child.OutputFd(), out);
    velPipeIO::ReadAvailable(child.ErrorFd(), err);
    EXPECT_EQ("got hi\n", out);
    EXPECT_EQ("fine\n", err);

    // Both outputs appended to a file, leading a process group of its own.
    velExec::Options logged;
    logged.outputFile = log;
    logged.newSession = true;
    velExec::Child server;
    // The fifth field of /proc/PID/stat is the process group. The shell prints its own, and the
    // file check below expects it to equal the child's pid, which is true only for a group leader.
    ASSERT_TRUE(server.Start({"sh", "-c", "echo out; echo err >&2; set -- $(cat /proc/$$/stat); echo $5"}, logged, error));
    EXPECT_EQ(-1, server.OutputFd());
    ASSERT_TRUE(server.Wait(30000, status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("before\nout\nerr\n" + std::to_string(server.Pid()) + "\n", TempDir::ReadFile(log));

    // Detached: its pid is the program's own, and it is nobody's child here.
    velExec::Options detached;
    detached.outputFile = log;
    detached.detach = true;
    velExec::Child opener;
    ASSERT_TRUE(opener.Start({"sh", "-c", "echo \"detached $$\""}, detached, error));
    EXPECT_TRUE(velExec::WaitExit(opener.Pid(), 0, status));
    EXPECT_EQ(-1, status) << "not the caller's child";
    // A process that is not a child cannot be waited for, so the log is polled instead, for up to
    // 600 times 50 ms, or 30 seconds.
    for (int i = 0; i < 600 && TempDir::ReadFile(log).find("detached") == std::string::npos; ++i)
        usleep(50 * 1000);
    // $$ is the pid the shell sees for itself, so a match rules out that Pid() names some
    // intermediate process. The line end keeps a pid such as 123 from matching 1234.
    EXPECT_NE(std::string::npos, TempDir::ReadFile(log).find("detached " + std::to_string(opener.Pid()) + "\n"));
}

TEST(ChildStart, TheCallerNotesTheProcessBeforeItRunsAnything)
{
    TempDir dir;
    const std::string marker = (dir / "ran").utf8_string();
    // The refusal must come first: the marker made by the permitted run stays in the folder and
    // would make the refused one look as if it had run.
    for (const bool go : {false, true}) {
        SCOPED_TRACE(go ? "the caller says go" : "the caller says no");
        velExec::Options options;
        options.outputFile = "/dev/null";
        options.newSession = true;
        int noted = 0;
        // Starts as true, and noted as 0, so that a hook that is never called fails the checks
        // too.
        bool ranBefore = true;
        options.beforeRun = [&](int pid) {
            noted = pid;
            ranBefore = fs::exists(marker);
            return go;
        };
        velExec::Child child;
        int error = 0;
        EXPECT_EQ(go, child.Start({"touch", wxString::FromUTF8(marker)}, options, error));
        EXPECT_GT(noted, 0);
        EXPECT_FALSE(ranBefore) << "the program ran before the caller had noted it";
        if (go) {
            EXPECT_EQ(noted, child.Pid());
            int status = -2;
            ASSERT_TRUE(child.Wait(30000, status));
            EXPECT_EQ(0, status);
        } else {
            // A refusal by the hook is told apart from a failed start by this error code.
            EXPECT_EQ(ECANCELED, error);
        }
        EXPECT_EQ(go, fs::exists(marker));
    }
}

TEST(RunProcess, CommandTextQuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(velExec::CommandText({"/usr/bin/mariadb", "--host=localhost", "-P3306", "-uimporter"}),
              "/usr/bin/mariadb --host=localhost -P3306 -uimporter");
    // A blank, an empty argument, a double quote, a backslash or an apostrophe brings on the
    // quotes. Inside them only double quotes and backslashes get a backslash in front; the
    // apostrophe stays as it is.
    EXPECT_EQ(velExec::CommandText({"/my stack/php", "", "say \"hi\"", "back\\slash", "it's"}),
              "\"/my stack/php\" \"\" \"say \\\"hi\\\"\" \"back\\\\slash\" \"it's\"");
}

TEST(CommonExec, GetAppVersion)
{
    TempDir dir;
    const wxString server =
        WriteScript(dir, "bin dir/httpd",
                    "if [ \"$1\" = -v ]; then echo 'Server version: Apache/2.4.99 (Unix)'; "
                    "else echo usage >&2; exit 1; fi\n");
    const wxString stderrOnly = WriteScript(dir, "mysqld", "echo 'mysqld  Ver 10.11.9' >&2\n");
    const wxString failing = WriteScript(dir, "php", "echo 'PHP 8.2.1 (cli)'; exit 255\n");
    const struct {
        wxString exe;
        const char* param;
        const char* regex;
        // The text of the pattern's first group, or "[N/A]" when there is none to give. A missing
        // program or a bad pattern must end that way too, not in an exception.
        const char* version;
    } cases[] = {
        {server, "-v", "Apache/([0-9.]+)", "2.4.99"}, // a path with a blank
        {server, "-v", "nginx/([0-9.]+)", "[N/A]"},   // no match
        {server, "-v", "Apache/([0-9.]+", "[N/A]"},   // does not compile
        {server, "-x", "Apache/([0-9.]+)", "[N/A]"},  // usage on standard error only
        {stderrOnly, "", "Ver ([0-9.]+)", "[N/A]"},   // only standard output counts
        {failing, "-v", "PHP ([0-9.]+)", "8.2.1"},    // the exit code is ignored
        {dir / "missing", "-v", "(.*)", "[N/A]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCUtil::GetAppVersion(c.exe, c.param, c.regex), c.version) << c.exe << " " << c.param;
}

TEST(CommonExec, GetAppVersionOfRealProgram)
{
    wxString out, err;
    ASSERT_EQ(CCUtil::Exec({"/bin/bash", "-c", "echo ${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}"}, out, err), 0);
    // bash supplies the expected value itself, so the test does not depend on the installed
    // version. Trim removes the line end that Exec leaves on the output.
    EXPECT_EQ(CCUtil::GetAppVersion("/bin/bash", "--version", "version ([0-9]+\\.[0-9]+)"), out.Trim());
}

TEST(CommonExec, ExecutablePaths)
{
    const wxString exe = CCUtil::GetExePath();
    EXPECT_TRUE(wxIsAbsolutePath(exe));
    // Tied to the name of the test program; renaming that target means changing this line.
    EXPECT_TRUE(exe.EndsWith("/test_core"));
    EXPECT_EQ(fs::canonical(exe.utf8_string()).string(), exe.utf8_string());

    const wxString folder = exe.BeforeLast('/');
    const struct {
        const char* name;
        // Names are resolved against the program's folder, not the current directory, and "." and
        // ".." are folded away.
        wxString path;
    } cases[] = {
        {"static.ini", folder + "/static.ini"},
        {"./conf/../static.ini", folder + "/static.ini"},
        {"../x.log", folder.BeforeLast('/') + "/x.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCUtil::GetAppFilePath(c.name), c.path) << c.name;
}

TEST(CommonExec, EditorIsTheDesktopOpener)
{
    EXPECT_EQ(CCUtil::GetEditorPath(), "xdg-open");
}

// A stand-in opener on PATH records its arguments: the file reaches it as one
// argument, blanks and quotes inside the name included, quotes around it not.
TEST(CommonExec, OpenInEditorHandsTheFileToTheOpenerAsOneArgument)
{
    TempDir dir;
    const wxString record = dir / "args.txt";
    // The script writes the argument count and then each argument on its own line. It fills a
    // temporary file and renames it, so the record appears only when complete and the polling loop
    // below cannot read half of it.
    const wxString opener =
        dir.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.utf8_string() +
                                          ".tmp\"\nmv \"" + record.utf8_string() + ".tmp\" \"" +
                                          record.utf8_string() + "\"\n");
    std::filesystem::permissions(opener.utf8_string(), std::filesystem::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned. PATH belongs
    // to the whole process, so it is put back for later tests.
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", ((dir / "bin").utf8_string() + ":" + oldPath).c_str(), 1);

    const wxString file = dir / "my \"odd\" log.txt";
    CCUtil::OpenInEditor("\"" + file + "\"");
    setenv("PATH", oldPath.c_str(), 1);

    for (int i = 0; i < 200 && !std::filesystem::exists(record.utf8_string()); ++i)
        usleep(50 * 1000);
    EXPECT_EQ(TempDir::ReadFile(record), "1\n" + file.utf8_string() + "\n");
}

} // namespace

// A streamed run: the input is fed and the output taken while the program
// runs, more than a pipe holds each way; a failing input or a sink that has
// had enough ends the program.
TEST(PlatformExec, StreamedRunFeedsAndTakesWhileTheProgramRuns)
{
    const std::string chunk(1 << 16, 'x');
    const long chunks = 64; // 4 MB, far beyond what the two pipes hold
    struct Case {
        const char* why;
        // Counted in calls of the input, unlike the next limit.
        long failInputAfter; // -1: never
        long stopOutputAfter; // bytes; -1: never
        bool stopped;
    } cases[] = {
        {"everything passes through cat", -1, -1, false},
        {"an input that fails ends the program", 3, -1, true},
        {"a sink that stops ends the program", -1, 1 << 17, true},
    };
    for (const Case& c : cases) {
        long fed = 0, taken = 0;
        velExec::Streams streams;
        // The input answers the number of bytes it put in the buffer, 0 at its end, or -1 for a
        // failure.
        streams.input = [&](char* buffer, size_t size) -> long {
            if (fed == chunks)
                return 0;
            if (fed == c.failInputAfter)
                return -1;
            // fed counts calls, not bytes, so the expected total of 64 times 65536, or 4194304, is
            // reached only while each call offers room for a whole chunk.
            const size_t n = std::min(size, chunk.size());
            std::copy(chunk.begin(), chunk.begin() + n, buffer);
            ++fed;
            return static_cast<long>(n);
        };
        streams.output = [&](const char*, size_t size) {
            taken += static_cast<long>(size);
            // With a limit of 131072 the sink says no on the call that reaches it, so somewhat
            // more may already have been taken.
            return c.stopOutputAfter < 0 || taken < c.stopOutputAfter;
        };
        velExec::ProcessResult result;
        bool stopped = false;
        wxString error;
        // A run cut short still answers true, since the program did start; only stopped tells that
        // it was ended early.
        ASSERT_TRUE(velExec::RunPiped({"cat"}, streams, result, stopped, error)) << error;
        EXPECT_EQ(c.stopped, stopped) << c.why;
        // After an early end the exit code and the bytes taken depend on how and when the program
        // was ended, so they are checked for the full run alone.
        if (!c.stopped) {
            EXPECT_EQ(0, result.exitCode) << c.why;
            EXPECT_EQ(chunks * static_cast<long>(chunk.size()), taken) << c.why;
        }
        // Output handed to the sink is not collected in the result as well.
        EXPECT_TRUE(result.out.empty()) << c.why;
    }
}
