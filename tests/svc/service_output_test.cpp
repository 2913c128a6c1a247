// The pieces a failed start or stop is explained with: the output a server
// wrote since a mark, the service manager's output file, the port owner's
// line and the lines put together below the message.
#include "platform/processes.h"
#include "platform/service_output.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <fstream>
#include <string>

namespace {

using velServiceOutput::FileText;

// Binary mode puts line ends on disk as given, which the CRLF case below relies on. The stream
// closes on return, so a reader opened afterwards sees the whole text.
void Write(const wxString& path, const std::string& text, bool append)
{
    std::ofstream out(path.utf8_string(), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

// Gives the expected lines the type that the service output code returns, so one EXPECT_EQ
// compares count, order and text together. An empty list gives an empty array.
wxArrayString Lines(std::initializer_list<const char*> lines)
{
    wxArrayString result;
    for (const char* line : lines)
        result.Add(line);
    return result;
}

TEST(ServiceOutputMark, OnlyWhatWasWrittenSinceTheMarkIsRead)
{
    TempDir dir;
    const wxString grown = dir / "grown.log";
    const wxString same = dir / "same.log";
    const wxString born = dir / "born.log";       // missing when the mark was taken
    const wxString emptied = dir / "emptied.log"; // replaced by a shorter file
    Write(grown, "old start: failed\nold line 2\n", false);
    Write(same, "nothing new here\n", false);
    Write(emptied, "a long line of an earlier start that is gone now\n", false);

    // Must come after the first writes and before the next ones: it fixes what counts as old.
    // born.log does not exist yet, so all of its later text is new.
    const velServiceOutput::Mark mark(Lines({grown.c_str(), same.c_str(), born.c_str(), emptied.c_str()}));
    // The empty line and the line of blanks must be dropped, the carriage return removed, and a
    // last line that has no newline yet still be reported.
    Write(grown, "\n   \nnew line 1\r\nnew line 2 without its newline", true);
    Write(born, "first words\n", false);
    // Leaves 6 bytes where the mark saw 49. Reading on from the old end would find nothing, so a
    // file that shrank has to be read from its start.
    Write(emptied, "short\n", false);

    const std::vector<FileText> text = mark.NewText();
    // An assertion that ends the test, because the lines below index three entries. They come in
    // the order in which the paths were given to the mark, with same.log skipped.
    ASSERT_EQ(3u, text.size()); // the unchanged file is left out
    EXPECT_EQ(grown, text[0].path);
    EXPECT_EQ(Lines({"new line 1", "new line 2 without its newline"}), text[0].lines);
    EXPECT_EQ(born, text[1].path);
    EXPECT_EQ(Lines({"first words"}), text[1].lines);
    EXPECT_EQ(emptied, text[2].path);
    EXPECT_EQ(Lines({"short"}), text[2].lines);
}

TEST(ServiceOutputMark, AHugeOutputIsReadFromItsEndAndLongLinesAreCut)
{
    TempDir dir;
    const wxString log = dir / "server.log";
    const velServiceOutput::Mark mark(Lines({log.c_str()}));
    std::string text;
    // Adds up to 208890 bytes of numbered lines, so the number in a line tells how far into the
    // file the reading began.
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    text += std::string(1000, 'x') + "\n";
    Write(log, text, false);

    const std::vector<FileText> output = mark.NewText();
    ASSERT_EQ(1u, output.size());
    const wxArrayString& lines = output[0].lines;
    ASSERT_GT(lines.size(), 2u);
    // 20001 lines were written, so a count below 20000 shows that the beginning was skipped.
    EXPECT_LT(lines.size(), 20000u); // not all of it
    // The first line read is a whole one, not the tail of a line cut in two.
    EXPECT_TRUE(lines[0].StartsWith("line ")) << lines[0];
    // The long line of x is last, so the last numbered one stands just before it. The size check
    // above also keeps this unsigned subtraction from wrapping around.
    EXPECT_EQ("line 19999", lines[lines.size() - 2]);
    // The line of 1000 characters keeps its first 300 and gets three dots, 303 in all.
    EXPECT_EQ(wxString(std::string(300, 'x') + "..."), lines.Last());
}

TEST(ServiceOutputFile, ItLiesBesideThePidFileOfTheDefinition)
{
    TempDir dir;
    const wxString registry = dir / "services";
    ASSERT_TRUE(wxFileName::Mkdir(registry, 0755, wxPATH_MKDIR_FULL));
    struct Case {
        const char* what;
        const char* definition; // nullptr: no file
        // The folder comes from the PID file and the name from the service: httpd.pid for the
        // service web gives web.log in the same folder. A relative path starts at the registry
        // folder, so ../run/web.pid leads to run/web.log beside services. Empty means that no
        // output file is known.
        wxString expected;
    } cases[] = {
        {"absolute PID file", "[Service]\nExecStart=x\nPIDFile=/srv/stack/apache/run/httpd.pid\n",
         "/srv/stack/apache/run/web.log"},
        {"relative to the registry",
         "[Service]\nExecStart=x\n# PIDFile=/not/this\nPIDFile = ../run/web.pid\n", dir / "run/web.log"},
        {"PID file of another group only", "[Unit]\nPIDFile=/elsewhere/web.pid\n", ""},
        {"no definition", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString file = registry + "/web.service";
        // The cases share one file name, so the definition of the case before must go, or the case
        // without a definition would still find one.
        if (wxFileExists(file))
            wxRemoveFile(file);
        if (c.definition)
            Write(file, c.definition, false);
        EXPECT_EQ(c.expected, velServiceOutput::ManagerOutputFile(registry, "web"));
    }
}

TEST(ServiceOutputPort, TheOwnerOfAHeldPortIsNamed)
{
    TempDir dir;
    TestServices services(dir / "services");
    SocketHolder holder(services, "tcp");
    ASSERT_GT(holder.Port(), 0);
    // The program's own name (python3 or python3.N, as installed).
    const wxString name = velProcess::Name(holder.Pid());
    ASSERT_TRUE(name.StartsWith("python3")) << name;
    // The whole sentence is compared, since other code shows it to the user as it stands.
    EXPECT_EQ(wxString::Format("Port %d is in use by %s (PID %d).", holder.Port(), name, holder.Pid()),
              velServiceOutput::DescribePortOwner(holder.Port()));

    // The inner scope ends the holder and leaves a port number that was in use a moment ago and
    // should now have no owner.
    int freePort = 0;
    {
        SocketHolder gone(services, "tcp");
        freePort = gone.Port();
    }
    // The port may stay taken for a moment after the holder goes, so its release is polled for
    // instead of checked once.
    ASSERT_TRUE(WaitUntil([&] { return velServiceOutput::DescribePortOwner(freePort).empty(); }));
    EXPECT_EQ("", velServiceOutput::DescribePortOwner(0));
    // 70000 is above 65535, the highest port number, and must give an empty text just as 0 does.
    EXPECT_EQ("", velServiceOutput::DescribePortOwner(70000));
}

TEST(ServiceOutputExplain, ThePortOwnerOrTheLastLinesThenTheFilesToRead)
{
    const FileText launcher{
        "/s/run/web.log", Lines({"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10", "l11", "l12"})};
    const FileText errorLog{"/s/logs/error.log", Lines({"e1", "e2", "e3", "e4", "e5", "e6", "e7"})};
    const FileText shortLog{"/s/logs/short.log", Lines({"s1"})};
    struct Case {
        const char* what;
        // When this is not empty it takes the place of the output lines, but the files to read are
        // still listed.
        const char* portOwner;
        std::vector<FileText> output;
        // The limit is for the lines of all files together, and the closing "See" lines do not
        // count. With 10 lines and two long files each gets 5. With 4 lines, the file with one
        // line uses 1 and the other gets the remaining 3, e5 to e7.
        size_t maxLines;
        wxArrayString expected;
    } cases[] = {
        {"nothing known adds nothing", "", {}, 10, Lines({})},
        {"the last lines of one file, at most ten",
         "",
         {launcher},
         10,
         Lines({"l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10", "l11", "l12",
                "See /s/run/web.log for more."})},
        {"two files share the lines, the latest of each",
         "",
         {launcher, errorLog},
         10,
         Lines({"l8", "l9", "l10", "l11", "l12", "e3", "e4", "e5", "e6", "e7", "See /s/run/web.log for more.",
                "See /s/logs/error.log for more."})},
        {"a short file leaves its share to the others",
         "",
         {shortLog, errorLog},
         4,
         Lines(
             {"s1", "e5", "e6", "e7", "See /s/logs/short.log for more.", "See /s/logs/error.log for more."})},
        {"fewer lines than allowed: all of them",
         "",
         {shortLog, errorLog},
         20,
         Lines({"s1", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "See /s/logs/short.log for more.",
                "See /s/logs/error.log for more."})},
        {"no lines allowed: only the files", "", {shortLog}, 0, Lines({"See /s/logs/short.log for more."})},
        // The port is the cause; the output only repeats it in the server's words.
        {"the port owner instead of the lines",
         "Port 8082 is in use by python3 (PID 1234).",
         {launcher},
         10,
         Lines({"Port 8082 is in use by python3 (PID 1234).", "See /s/run/web.log for more."})},
        {"the port owner without any output",
         "Port 8082 is in use by python3 (PID 1234).",
         {},
         10,
         Lines({"Port 8082 is in use by python3 (PID 1234)."})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters too: first the owner or the lines, file by file in the order given,
        // then one "See" line for each file.
        EXPECT_EQ(c.expected, velServiceOutput::Explain(c.portOwner, c.output, c.maxLines));
    }
}

} // namespace
