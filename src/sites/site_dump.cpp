#include "sites/site_dump.h"

#include "core/exceptions.h"
#include "platform/exec.h"
#include "platform/files.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velSiteDump {

namespace {

// A gzip file read as one stream, however many members it has (`cat a.gz
// b.gz` and parallel compressors write several); zlib data is read as well.
// wxZlibInputStream alone ends quietly after the first member. A member cut
// short or damaged is a read error, never an end.
class GzipMembersInputStream : public wxFilterInputStream {
public:
    explicit GzipMembersInputStream(wxInputStream* source)
        : wxFilterInputStream(source), m_member(new wxZlibInputStream(*source, wxZLIB_AUTO))
    {
    }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        for (;;) {
            m_member->Read(buffer, size);
            const size_t n = m_member->LastRead();
            if (n > 0)
                return n;
            if (m_member->GetLastError() != wxSTREAM_EOF) {
                m_lasterror = wxSTREAM_READ_ERROR;
                return 0;
            }
            // The member is complete; the zlib stream has handed back what it
            // had read beyond it. More bytes mean another member.
            m_parent_i_stream->Peek();
            if (m_parent_i_stream->LastRead() == 0) {
                m_lasterror =
                    m_parent_i_stream->GetLastError() == wxSTREAM_EOF ? wxSTREAM_EOF : wxSTREAM_READ_ERROR;
                return 0;
            }
            m_member.reset(new wxZlibInputStream(*m_parent_i_stream, wxZLIB_AUTO));
        }
    }

private:
    std::unique_ptr<wxZlibInputStream> m_member;
};

// A value of the client's options file: in double quotes, with the escapes
// the client reads back (a password may hold any character).
wxString OptionValue(const wxString& value)
{
    wxString quoted = "\"";
    for (wxUniChar c : value) {
        switch (c.GetValue()) {
        case '\\':
            quoted << "\\\\";
            break;
        case '"':
            quoted << "\\\"";
            break;
        case '\n':
            quoted << "\\n";
            break;
        case '\r':
            quoted << "\\r";
            break;
        case '\t':
            quoted << "\\t";
            break;
        case '\b':
            quoted << "\\b";
            break;
        default:
            quoted << c;
        }
    }
    quoted << '"';
    return quoted;
}

// The options file of one run, removed when the run is over.
class OptionsFile {
public:
    explicit OptionsFile(const wxString& password)
        : m_path(password.empty() ? wxString() : WriteClientOptionsFile(password))
    {
    }
    ~OptionsFile()
    {
        if (!m_path.empty())
            wxRemoveFile(m_path);
    }
    OptionsFile(const OptionsFile&) = delete;
    OptionsFile& operator=(const OptionsFile&) = delete;
    const wxString& Path() const { return m_path; }

private:
    wxString m_path;
};

// What a program's standard error says, short enough for a message: its
// first lines, each cut to a readable length.
wxString ErrorLines(const std::string& err)
{
    wxString text = wxString::FromUTF8(err.data(), err.size());
    if (text.empty() && !err.empty())
        text = wxString(err.data(), wxConvISO8859_1, err.size());
    wxString lines;
    int count = 0;
    wxStringTokenizer tokens(text, "\r\n", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens() && count < 5) {
        wxString line = tokens.GetNextToken();
        if (line.length() > 200)
            line = line.Left(200) + "...";
        lines << "\n" << line;
        ++count;
    }
    return lines;
}

// Reports a percentage once per change.
class PercentReporter {
public:
    explicit PercentReporter(const Progress& progress) : m_progress(progress) {}
    void Report(long long done, long long total)
    {
        if (!m_progress || total <= 0)
            return;
        const int percent = static_cast<int>(std::min<long long>(100, done * 100 / total));
        if (percent != m_last) {
            m_last = percent;
            m_progress(percent);
        }
    }

private:
    const Progress& m_progress;
    int m_last = -1;
};

// Reads a stream ahead on a thread of its own, a few chunks at most, so
// that decompressing a dump runs beside the client's work instead of
// between its writes. The stream is used only by that thread until this
// object is gone.
class ReadAhead {
public:
    ReadAhead(wxInputStream& input, const std::function<long long()>& position)
        : m_thread([this, &input, position] { Run(input, position); })
    {
    }
    ~ReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // As a read of the stream: the bytes copied, 0 at its end, -1 when it
    // could not be read.
    long Read(char* buffer, size_t size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_chunks.empty() || m_ended; });
        if (m_chunks.empty())
            return m_failed ? -1 : 0;
        std::string& chunk = m_chunks.front();
        const size_t n = std::min(size, chunk.size() - m_offset);
        std::memcpy(buffer, chunk.data() + m_offset, n);
        m_offset += n;
        if (m_offset == chunk.size()) {
            m_chunks.pop_front();
            m_offset = 0;
            m_changed.notify_all();
        }
        return static_cast<long>(n);
    }

    // What `position` told after the latest chunk was read.
    long long Position() const { return m_position; }

private:
    static constexpr size_t CHUNK = 1 << 16;
    static constexpr size_t CHUNKS_AHEAD = 8;

    void Run(wxInputStream& input, const std::function<long long()>& position)
    {
        for (;;) {
            std::string chunk(CHUNK, '\0');
            input.Read(&chunk[0], chunk.size());
            chunk.resize(input.LastRead());
            const bool failed = chunk.empty() && input.GetLastError() != wxSTREAM_EOF &&
                                input.GetLastError() != wxSTREAM_NO_ERROR;
            if (position)
                m_position = position();
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_chunks.size() < CHUNKS_AHEAD || m_stop; });
            if (m_stop)
                return;
            if (chunk.empty()) {
                m_ended = true;
                m_failed = failed;
                m_changed.notify_all();
                return;
            }
            m_chunks.push_back(std::move(chunk));
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_chunks; // guarded by m_mutex, as are the three below
    size_t m_offset = 0;              // into the first chunk
    bool m_ended = false, m_failed = false, m_stop = false;
    std::atomic<long long> m_position{0};
    std::thread m_thread; // last: it runs on the members above
};

} // namespace

wxInputStream* NewGzipInputStream(wxInputStream* source)
{
    return new GzipMembersInputStream(source);
}

wxInputStream* OpenDumpStream(const wxString& path)
{
    const wxString ext = wxFileName(path).GetExt();
    if (ext != "gz" && ext != "sql")
        CC_THROW(CCException, "velSiteDump::OpenDumpStream",
                 wxString::Format("Unsupported file type - '.%s'", ext));
    std::unique_ptr<wxFileInputStream> file;
    {
        wxLogNull quiet; // the exception says it
        // A folder would open and then read nothing.
        if (wxFileName::FileExists(path))
            file.reset(new wxFileInputStream(path));
    }
    if (!file || !file->IsOk())
        CC_THROW(CCException, "velSiteDump::OpenDumpStream", wxString::Format("Cannot read - '%s'", path));
    if (ext == "gz")
        return NewGzipInputStream(file.release());
    return file.release();
}

wxString WriteClientOptionsFile(const wxString& password)
{
    const wxString prefix = wxFileName::GetTempDir() + wxFILE_SEP_PATH + "velora-client-";
    wxFile file;
    wxString path;
    {
        wxLogNull quiet; // the exception says it
        path = wxFileName::CreateTempFileName(prefix, &file);
    }
    if (path.empty())
        CC_THROW(CCException, "velSiteDump::WriteClientOptionsFile",
                 wxString::Format("Cannot create a file in '%s'", wxFileName::GetTempDir()));
    // The buffer points into the string: keep the string.
    const wxString options = "[client]\npassword=" + OptionValue(password) + "\n";
    const wxScopedCharBuffer text = options.utf8_str();
    bool ok = velFiles::SetFileMode(path, 0600);
    ok = file.Write(text.data(), text.length()) == text.length() && ok;
    ok = file.Close() && ok;
    if (!ok) {
        wxRemoveFile(path);
        CC_THROW(CCException, "velSiteDump::WriteClientOptionsFile", "Cannot write file - " + path);
    }
    return path;
}

std::vector<wxString> ConnectionArgs(const wxString& program, const wxString& optionsFile, int port,
                                     const wxString& user)
{
    // The options file must come first.
    std::vector<wxString> args = {program};
    if (!optionsFile.empty())
        args.push_back("--defaults-extra-file=" + optionsFile);
    args.push_back("--protocol=tcp");
    args.push_back("--host=localhost");
    args.push_back(wxString::Format("-P%d", port));
    args.push_back("-u" + user);
    return args;
}

long long WriteDump(const wxString& dumpProgram, const Connection& server, const wxString& dbName,
                    const wxString& path, int tableCount, const Progress& progress)
{
    const wxString part = path + ".part";
    const auto fail = [&](const wxString& reason) {
        wxLogNull quiet;
        if (wxFileName::FileExists(part))
            wxRemoveFile(part);
        CC_THROW(CCException, "velSiteDump::WriteDump",
                 wxString::Format("Cannot write the database dump - '%s'", path) + "\n" + reason);
    };

    long long written = 0;
    bool writeFailed = false;
    velExec::ProcessResult result;
    bool stopped = false;
    wxString error;
    bool ran;
    {
        std::unique_ptr<wxFileOutputStream> file;
        {
            wxLogNull quiet; // the failure below says it
            file.reset(new wxFileOutputStream(part));
        }
        if (!file->IsOk())
            fail(wxString::Format("The folder '%s' cannot be written.", wxFileName(path).GetPath()));
        wxZlibOutputStream gzip(*file, wxZ_DEFAULT_COMPRESSION, wxZLIB_GZIP);

        OptionsFile options(server.password);
        std::vector<wxString> argv = ConnectionArgs(dumpProgram, options.Path(), server.port, server.user);
        for (const char* option : {"--single-transaction", "--routines", "--triggers", "--skip-dump-date"})
            argv.push_back(option);
        // Whatever the name looks like, it is no option.
        argv.push_back("--");
        argv.push_back(dbName);

        PercentReporter percent(progress);
        int tablesSeen = 0;
        const std::string marker = "\n-- Table structure for table ";
        std::string tail; // the end of the last chunk, for a marker cut in two
        velExec::Streams streams;
        streams.output = [&](const char* data, size_t size) {
            gzip.Write(data, size);
            if (gzip.LastWrite() != size) {
                writeFailed = true;
                return false;
            }
            written += static_cast<long long>(size);
            if (tableCount > 0) {
                std::string window = tail + std::string(data, size);
                for (size_t at = window.find(marker); at != std::string::npos; at = window.find(marker, at + 1))
                    ++tablesSeen;
                tail = window.size() >= marker.size() ? window.substr(window.size() - marker.size() + 1)
                                                      : window;
                // A table is done when the next one begins.
                percent.Report(std::max(0, tablesSeen - 1), tableCount);
            }
            return true;
        };
        ran = velExec::RunPiped(argv, streams, result, stopped, error);
        if (ran && !writeFailed) {
            writeFailed = !gzip.Close() || !file->Close();
        }
    }
    if (!ran)
        fail(wxString::Format("The dump program '%s' cannot be run: %s", dumpProgram, error));
    if (writeFailed)
        fail(wxString::Format("The disk refused the file; is it full? Free some space and try again."));
    if (result.exitCode != 0) {
        wxLogMessage("%s", wxString::Format("%s of '%s' ended with %d:\n%s", dumpProgram, dbName,
                                            result.exitCode, wxString::FromUTF8(result.err)));
        fail(wxString::Format("The dump program ended with exit code %d:", result.exitCode) +
             ErrorLines(result.err));
    }
    bool renamed;
    {
        wxLogNull quiet;
        renamed = wxRenameFile(part, path, true);
    }
    if (!renamed)
        fail(wxString::Format("'%s' cannot be renamed to '%s'.", part, path));
    if (progress)
        progress(100);
    return written;
}

void LoadDump(const wxString& clientProgram, const Connection& server, const wxString& dbName,
              wxInputStream& input, const std::function<long long()>& bytesRead, long long totalBytes,
              const wxString& inputFailure, const Progress& progress)
{
    OptionsFile options(server.password);
    std::vector<wxString> argv = ConnectionArgs(clientProgram, options.Path(), server.port, server.user);
    // The name goes in a form the client never reads as an option.
    argv.push_back("--database=" + dbName);

    PercentReporter percent(progress);
    bool inputFailed = false;
    ReadAhead ahead(input, bytesRead);
    velExec::Streams streams;
    streams.input = [&](char* buffer, size_t size) -> long {
        const long n = ahead.Read(buffer, size);
        if (n < 0) {
            inputFailed = true;
            return -1;
        }
        if (bytesRead)
            percent.Report(ahead.Position(), totalBytes);
        return n;
    };
    velExec::ProcessResult result;
    bool stopped = false;
    wxString error;
    if (!velExec::RunPiped(argv, streams, result, stopped, error))
        CC_THROW(CCException, "velSiteDump::LoadDump",
                 wxString::Format("The MySQL client '%s' cannot be run: %s", clientProgram, error));
    if (inputFailed)
        CC_THROW(CCException, "velSiteDump::LoadDump", inputFailure);
    if (result.exitCode != 0) {
        wxLogMessage("%s", wxString::Format("%s into '%s' ended with %d:\n%s", clientProgram, dbName,
                                            result.exitCode, wxString::FromUTF8(result.err)));
        CC_THROW(CCException, "velSiteDump::LoadDump",
                 wxString::Format("Exit code: %d Stderr: ", result.exitCode) + ErrorLines(result.err));
    }
    if (progress)
        progress(100);
}

void LoadDumpFile(const wxString& clientProgram, const Connection& server, const wxString& dbName,
                  const wxString& path, const Progress& progress)
{
    wxFileOffset total = 0;
    {
        wxLogNull quiet;
        total = wxFileName::GetSize(path).GetValue();
    }
    std::unique_ptr<wxInputStream> dump(OpenDumpStream(path));
    // The bytes of the file read so far: below the gzip stream, that is the
    // file stream's position.
    wxInputStream* file = dump.get();
    if (auto* filter = dynamic_cast<wxFilterInputStream*>(dump.get()))
        file = filter->GetFilterInputStream();
    LoadDump(clientProgram, server, dbName, *dump, [file] { return static_cast<long long>(file->TellI()); },
             total,
             wxString::Format("Cannot read - '%s'\nThe dump is damaged or incomplete.", path), progress);
}

} // namespace velSiteDump
