#include "sites/installer_driver.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "platform/pipe_io.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"

#include <wx/log.h>

namespace {

// The script's output is read this often while it runs.
const int READ_INTERVAL_MS = 50;
const wxChar* const PROFILE = wxS("velora");
// The same mask as the SQL trace uses for a hidden value.
const wxChar* const PASSWORD_MASK = wxS("**********");

wxString Base64Utf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return CCUtil::Base64Encode(utf8.data(), utf8.length());
}

// The output's lines one after the other, without separators.
wxString JoinedLines(const std::string& bytes)
{
    wxString lines;
    CCUtil::AppendOutputLines(bytes, lines);
    lines.Replace("\n", wxString());
    return lines;
}

} // namespace

wxBEGIN_EVENT_TABLE(velDrupalWebInstallDriver, wxProcess)
    EVT_TIMER(wxID_ANY, velDrupalWebInstallDriver::OnTimer)
wxEND_EVENT_TABLE()

velDrupalWebInstallDriver::velDrupalWebInstallDriver(const wxString& phpExePath, const wxString& scriptPath,
                                                     const wxString& siteName, const wxString& userName,
                                                     const wxString& password, const wxString& email,
                                                     const wxString& baseUrl, wxEvtHandler* handler)
    : m_phpExePath(phpExePath), m_scriptPath(scriptPath), m_siteName(siteName), m_userName(userName),
      m_password(password), m_email(email), m_baseUrl(baseUrl), m_handler(handler), m_timer(this)
{
    Redirect();
}

wxString velDrupalWebInstallDriver::BuildCommandLine(bool readable) const
{
    auto value = [readable](const wxString& text) { return readable ? text : Base64Utf8(text); };
    wxString command;
    command << CCUtil::QuoteArg(m_phpExePath) << " " << CCUtil::QuoteArg(m_scriptPath) << " finishinst";
    command << " --profile=" << value(PROFILE);
    command << " --site_name=" << value(m_siteName);
    command << " --username=" << value(m_userName);
    // The password itself goes to the script's standard input (see Launch).
    command << " --password=" << (readable ? wxString(PASSWORD_MASK) : wxString("-"));
    command << " --email=" << value(m_email);
    command << " --baseurl=" << value(m_baseUrl);
    return command;
}

wxString velDrupalWebInstallDriver::GetCommandLine() const
{
    return BuildCommandLine(false);
}

wxString velDrupalWebInstallDriver::GetReadableCommandLine() const
{
    return BuildCommandLine(true);
}

void velDrupalWebInstallDriver::Launch()
{
    wxLogMessage("velDrupalWebInstallDriver launched");
    wxLogMessage("%s", GetReadableCommandLine());
    m_launching = true;
    const long pid = CCUtil::ExecAsync(GetCommandLine(), this);
    m_launching = false;
    if (pid == 0) {
        Finish(velSITE_EVT_FAILED, "Cannot execute PHP");
        return;
    }
    // A command line can be read by every user of the machine: the password
    // (or the carried-over hash) travels through the script's standard input.
    // One short line, far below what the pipe holds, so the write never
    // waits; a script that has already ended (and closed its end) costs no
    // SIGPIPE.
    const std::string line = GetPasswordInput();
    const int inFd = CCUtil::GetPipeFd(GetOutputStream());
    if (inFd >= 0 && velPipeIO::MakeNonBlocking(inFd))
        velPipeIO::WriteSome(inFd, line.data(), line.size());
    CloseOutput();
    m_outFd = CCUtil::GetPipeFd(GetInputStream());
    m_errFd = CCUtil::GetPipeFd(GetErrorStream());
    if (m_endedDuringLaunch) {
        ReportEnd(m_exitStatus); // deletes this
        return;
    }
    m_timer.Start(READ_INTERVAL_MS);
}

std::string velDrupalWebInstallDriver::GetPasswordInput() const
{
    return std::string(Base64Utf8(m_password).utf8_str()) + "\n";
}

void velDrupalWebInstallDriver::OnTimer(wxTimerEvent& /*event*/)
{
    ReadOutput();
}

void velDrupalWebInstallDriver::ReadOutput()
{
    if (m_outFd >= 0 && !velPipeIO::ReadAvailable(m_outFd, m_out))
        m_outFd = -1;
    if (m_errFd >= 0 && !velPipeIO::ReadAvailable(m_errFd, m_err))
        m_errFd = -1;
}

void velDrupalWebInstallDriver::OnTerminate(int /*pid*/, int status)
{
    if (m_launching) {
        m_endedDuringLaunch = true;
        m_exitStatus = status;
        return;
    }
    ReportEnd(status);
}

void velDrupalWebInstallDriver::ReportEnd(int status)
{
    m_timer.Stop();
    ReadOutput(); // what the script wrote last
    if (status != 0)
        Finish(velSITE_EVT_FAILED, wxString::Format("Cannot execute command. (%d)\nSTDOUT: %s\nSTDERR: %s",
                                                    status, JoinedLines(m_out), JoinedLines(m_err)));
    else
        Finish(velSITE_EVT_INSTALLED, wxString());
}

void velDrupalWebInstallDriver::Finish(int code, const wxString& message)
{
    if (m_handler)
        wxQueueEvent(m_handler, new velSiteManagerEvent(code, message, velSITE_OP_CREATE));
    delete this;
}

// ---- the site manager's part -------------------------------------------------

void velSiteManager::RunWebInstaller(const velSiteWInfo& info, wxEvtHandler* handler)
{
    velSiteInfo si;
    GetSiteByHost(info.host, &si);
    const int port = velConfig::Inst()->GetDynamic().services.apachePort;
    const wxString baseUrl = wxString::Format("http://%s:%d/%s/", info.host, port, si.urlPath);
    (new velDrupalWebInstallDriver(m_phpExePath, m_setupScriptPath, info.siteName, info.username,
                                   info.password, info.email, baseUrl, handler))
        ->Launch();
}
