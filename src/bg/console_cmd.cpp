#include "bg/console_cmd.h"

#include "core/common.h"
#include "platform/pipe_io.h"
#include "platform/processes.h"

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/wfstream.h>

#include <cmath>

wxDEFINE_EVENT(velEVT_CONSOLE_CMD, velConsoleCmdEvent);

namespace {

// How much input is read and written at a time. A blocking-style wait for
// room in the pipe (poll) lets the program read as fast as it can; small
// pieces with fixed sleeps in between held a fast client back.
const size_t FEED_CHUNK = 64 * 1024;
// How long the reader waits for the pipes before it looks at the
// terminated flag again.
const int POLL_MS = 10;
// The wait window's text changes a few times a second, not more.
const long PROGRESS_INTERVAL_MS = 250;

const wxChar* const CANNOT_EXECUTE = wxS("Cannot execute command");

// How far the file under the input (below any decompressing filters) has
// been read. False when the input is no file of known size.
bool InputPosition(wxInputStream* input, wxFileOffset& done, wxFileOffset& total)
{
    wxInputStream* bottom = input;
    while (wxFilterInputStream* filter = dynamic_cast<wxFilterInputStream*>(bottom))
        bottom = filter->GetFilterInputStream();
    if (!bottom || !bottom->IsSeekable())
        return false;
    total = bottom->GetLength();
    done = bottom->TellI();
    return total != wxInvalidOffset && total > 0 && done != wxInvalidOffset;
}

// The complete lines at the front of `bytes` (all of them at the end of
// the stream), taken out of it.
wxString TakeLines(std::string& bytes, bool atEnd)
{
    const size_t end = atEnd ? bytes.size() : bytes.rfind('\n');
    if (bytes.empty() || end == std::string::npos)
        return wxString();
    const size_t take = atEnd ? end : end + 1;
    wxString lines;
    CCUtil::AppendOutputLines(bytes.substr(0, take), lines);
    bytes.erase(0, take);
    return lines;
}

// "90 of 200 MB"; one decimal below 10 MB, kilobytes below 1 MB, so that
// a small file does not read "0 of 0" for the whole run.
wxString Amounts(wxFileOffset done, wxFileOffset total)
{
    // What is done is rounded down, so that "200 of 200" means all of it.
    const double kb = 1024.0;
    const double mb = kb * kb;
    if (total < mb)
        return wxString::Format("%.0f of %.0f KB", std::floor(done / kb), total / kb);
    if (total < 10 * mb)
        return wxString::Format("%.1f of %.1f MB", std::floor(done * 10 / mb) / 10, total / mb);
    return wxString::Format("%.0f of %.0f MB", std::floor(done / mb), total / mb);
}

} // namespace

// ---------------------------------------------------------------------------
// Event

velConsoleCmdEvent::velConsoleCmdEvent(int code, const wxString& text)
    : wxNotifyEvent(velEVT_CONSOLE_CMD, 0), m_code(code), m_text(text.Clone())
{
}

velConsoleCmdEvent::velConsoleCmdEvent(const velConsoleCmdEvent& other)
    : wxNotifyEvent(other), m_code(other.m_code), m_text(other.m_text.Clone())
{
}

// ---------------------------------------------------------------------------
// Worker

velConsoleCmdBgWorker::velConsoleCmdBgWorker(const velExec::Arguments& argv, wxEvtHandler* handler,
                                             wxInputStream* input, const wxString& progressMessage)
    : m_argv(argv), m_command(velExec::CommandText(argv)), m_cmdHandler(handler), m_input(input),
      m_progressMessage(progressMessage), m_inputFailureMessage(_("Cannot read the command's input"))
{
}

velConsoleCmdBgWorker::~velConsoleCmdBgWorker()
{
    // Only a run that never got going ends here with a live reader.
    m_terminated = true;
    JoinReader();
    delete m_input;
    RemoveFile();
}

wxString velConsoleCmdBgWorker::FormatProgress(const wxString& message, wxFileOffset done, wxFileOffset total)
{
    if (total <= 0)
        return message;
    done = wxMax(wxFileOffset(0), wxMin(done, total));
    const int percent = static_cast<int>(done * 100 / total);
    wxString text = message;
    if (!text.empty())
        text << ' ';
    text << wxString::Format("%d%% (%s)", percent, Amounts(done, total));
    return text;
}

wxString velConsoleCmdBgWorker::SummarizeErrors(const wxString& stderrText)
{
    wxArrayString all = wxSplit(stderrText, '\n', '\0');
    wxArrayString errors, others;
    for (const wxString& line : all) {
        if (line.StartsWith("ERROR"))
            errors.push_back(line);
        else if (!line.Strip(wxString::both).empty())
            others.push_back(line);
    }
    const wxArrayString& shown = errors.empty() ? others : errors;
    wxString summary;
    for (size_t i = 0; i < shown.size() && i < MAX_ERROR_LINES; ++i) {
        if (shown[i].length() > MAX_ERROR_LINE_CHARS)
            summary << shown[i].Left(MAX_ERROR_LINE_CHARS) << "...\n";
        else
            summary << shown[i] << '\n';
    }
    if (shown.size() > MAX_ERROR_LINES)
        summary << wxString::Format("(%zu more lines in the log)\n", shown.size() - MAX_ERROR_LINES);
    return summary;
}

void velConsoleCmdBgWorker::Run()
{
    wxLogMessage("%s", wxString::Format("velConsoleCommand run command: %s", m_command));
    NotifyProgress(m_progressMessage);
    m_lastProgress = m_progressMessage;

    velExec::Options options;
    options.pipeInput = m_input != nullptr;
    int error = 0;
    if (!m_program.Start(m_argv, options, error)) {
        Post(velCONSOLE_EVT_ERROR, CANNOT_EXECUTE);
        RemoveFile();
        NotifyTerminate(false, CANNOT_EXECUTE);
        return;
    }
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR || GetThread()->Run() != wxTHREAD_NO_ERROR) {
        // Nobody would feed or drain the program: stop it and report.
        m_failure = _("Cannot start a background thread.");
        velProcess::Send(m_program.Pid(), velProcess::Signal::Kill);
        Finish();
        return;
    }
    m_readerRunning = true;
}

void velConsoleCmdBgWorker::Cancel()
{
    // The program is collected only by Finish, after the reader: until then
    // its pid names it and nothing else.
    if (!m_readerRunning || m_terminated)
        return;
    // The program's end is reported as usual, on the GUI thread.
    m_cancelled = true;
    velProcess::Send(m_program.Pid(), velProcess::Signal::Terminate);
}

wxThread::ExitCode velConsoleCmdBgWorker::Entry()
{
    const int inFd = m_program.InputFd();
    Outputs outputs;
    outputs.outFd = m_program.OutputFd();
    outputs.errFd = m_program.ErrorFd();
    outputs.outOpen = outputs.outFd >= 0;
    outputs.errOpen = outputs.errFd >= 0;

    m_feeding = m_input && m_input->IsOk() && inFd >= 0;
    if (m_input && !m_feeding)
        StopForBrokenInput(); // an input it never gets must not end as a success

    std::string chunk;
    size_t offset = 0;
    bool programEnded = false;
    for (;;) {
        // Once the program has ended everything it wrote is in the pipes:
        // one more pass takes it, then the reader is done.
        const bool stop = m_terminated.load();
        programEnded = !stop && m_program.HasEnded();
        const bool ended = stop || programEnded;
        if (m_feeding && offset == chunk.size() && !ended) {
            chunk.clear();
            offset = 0;
            Feed(chunk, offset);
        }
        const bool writing = m_feeding && offset < chunk.size();
        if (!ended)
            velPipeIO::Wait(writing ? inFd : -1, outputs.OutFdIfOpen(), outputs.ErrFdIfOpen(), POLL_MS);
        Drain(outputs, ended);
        if (writing && !ended)
            WriteSome(inFd, chunk, offset);
        if (ended)
            break;
    }
    // The end is reported on the GUI thread; a worker that goes away (it
    // stopped the reader) drops the call with its pending events.
    if (programEnded)
        CallAfter([this] { Finish(); });
    return 0;
}

// Reads the next piece of input into `chunk`; at the end of the input or when
// it fails, stops feeding.
void velConsoleCmdBgWorker::Drain(Outputs& outputs, bool ended)
{
    if (outputs.outOpen)
        outputs.outOpen = velPipeIO::ReadAvailable(outputs.outFd, outputs.outBytes);
    if (outputs.errOpen)
        outputs.errOpen = velPipeIO::ReadAvailable(outputs.errFd, outputs.errBytes);
    if (m_cmdHandler) {
        const wxString lines = TakeLines(outputs.outBytes, ended || !outputs.outOpen);
        if (!lines.empty())
            Post(velCONSOLE_EVT_STDOUT, lines);
    } else {
        outputs.outBytes.clear(); // nobody reads it
    }
    const wxString errLines = TakeLines(outputs.errBytes, ended || !outputs.errOpen);
    if (!errLines.empty()) {
        Post(velCONSOLE_EVT_STDERR, errLines);
        m_errorText << errLines;
    }
}

void velConsoleCmdBgWorker::WriteSome(int inFd, const std::string& chunk, size_t& offset)
{
    const long n = velPipeIO::WriteSome(inFd, chunk.data() + offset, chunk.size() - offset);
    if (n < 0) {
        // The program closed its standard input early: its exit code tells.
        m_feeding = false;
        m_program.CloseInput();
    } else {
        offset += static_cast<size_t>(n);
    }
}

void velConsoleCmdBgWorker::Feed(std::string& chunk, size_t& offset)
{
    chunk.resize(FEED_CHUNK);
    size_t n;
    wxStreamError state;
    {
        wxLogNull quiet; // a damaged input is reported as this step's failure
        m_input->Read(&chunk[0], chunk.size());
        n = m_input->LastRead();
        state = m_input->GetLastError();
    }
    chunk.resize(n);
    offset = 0;
    if (state != wxSTREAM_NO_ERROR && state != wxSTREAM_EOF) {
        chunk.clear();
        StopForBrokenInput();
        return;
    }
    if (n == 0) {
        m_feeding = false;
        m_program.CloseInput(); // the program sees the end of its input
        ReportProgress(true);
        return;
    }
    ReportProgress(false);
}

void velConsoleCmdBgWorker::StopForBrokenInput()
{
    // Loading only part of the input must not look like success: stop the
    // program before it acts on a piece cut in the middle.
    m_failure = m_inputFailureMessage;
    m_feeding = false;
    velProcess::Send(m_program.Pid(), velProcess::Signal::Terminate);
    m_program.CloseInput();
}

void velConsoleCmdBgWorker::ReportProgress(bool last)
{
    wxFileOffset done, total;
    if (!InputPosition(m_input, done, total))
        return;
    const wxLongLong now = wxGetUTCTimeMillis();
    if (!last && now - m_lastProgressAt < PROGRESS_INTERVAL_MS)
        return;
    const wxString text = FormatProgress(m_progressMessage, done, total);
    if (text == m_lastProgress)
        return;
    m_lastProgress = text;
    m_lastProgressAt = now;
    NotifyProgress(text);
}

void velConsoleCmdBgWorker::Finish()
{
    m_terminated = true;
    JoinReader();
    int status = -1;
    m_program.Wait(-1, status); // it has ended: this only collects it

    bool success = true;
    if (m_cancelled) {
        success = false;
        m_errorText = _("Cancelled");
        Post(velCONSOLE_EVT_ERROR, m_errorText);
        wxLogMessage("%s", "Command stopped: " + m_command);
    } else if (!m_failure.empty()) {
        success = false;
        Post(velCONSOLE_EVT_ERROR, m_failure);
        wxLogError("%s", wxString::Format("Command failed: %s\n%s", m_command, m_failure));
        if (!m_errorText.empty())
            wxLogError("%s", "Its standard error: " + m_errorText);
        m_errorText = m_failure;
    } else if (status != 0) {
        success = false;
        Post(velCONSOLE_EVT_ERROR, wxString::Format(" Command returned %d", status));
        // The log keeps the whole text; the box gets what fits on a screen.
        wxLogError("%s", wxString::Format("Command failed: %s\nExit code: %d Stderr: %s", m_command, status,
                                          m_errorText));
        m_errorText = wxString::Format("Exit code: %d Stderr: %s", status, SummarizeErrors(m_errorText));
        if (!m_failureAdvice.empty())
            m_errorText << '\n' << m_failureAdvice;
    }
    Post(velCONSOLE_EVT_DONE, wxString());
    delete m_input;
    m_input = nullptr;
    RemoveFile();
    NotifyTerminate(success, m_errorText);
}

void velConsoleCmdBgWorker::JoinReader()
{
    if (!m_readerRunning)
        return;
    // The reader sees the flag within one polling interval.
    GetThread()->Wait();
    m_readerRunning = false;
}

void velConsoleCmdBgWorker::Post(int code, const wxString& text)
{
    if (m_cmdHandler)
        wxQueueEvent(m_cmdHandler, new velConsoleCmdEvent(code, text));
}

void velConsoleCmdBgWorker::RemoveFile()
{
    if (m_fileToRemove.empty())
        return;
    if (wxFileExists(m_fileToRemove) && !wxRemoveFile(m_fileToRemove))
        wxLogWarning("%s", wxString::Format("Cannot remove '%s'", m_fileToRemove));
    m_fileToRemove.clear();
}
