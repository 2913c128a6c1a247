#include "settings/settings.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <climits>
#include <memory>
#include <vector>

// ---- record ---------------------------------------------------------------------

bool CCSettingsData::operator==(const CCSettingsData& other) const
{
    return startStackOnPanelStart == other.startStackOnPanelStart &&
           stopStackOnPanelQuit == other.stopStackOnPanelQuit &&
           openSiteOnStartup == other.openSiteOnStartup && apachePort == other.apachePort &&
           mysqlPort == other.mysqlPort;
}

// ---- reading and writing the ports ---------------------------------------------------

namespace {

// The rewrites change the number in the first group and keep the rest of
// the line: its indentation, the address of "Listen 127.0.0.1:8082" (losing
// it would open the server to the network) and the server name. [ \t]
// rather than \s: \s would run over line ends into the lines above.
const wxChar* const APACHE_LISTEN_REWRITE = wxS("^[ \\t]*Listen[ \\t]+(?:\\S*:)?(\\d+)");
const wxChar* const APACHE_SERVERNAME_REWRITE = wxS("^[ \\t]*ServerName[ \\t]+\\S+:(\\d+)");
const wxChar* const MYSQL_PORT_REWRITE = wxS("^[ \\t]*port[ \\t]*=[ \\t]*(\\d+)");
const wxChar* const PMA_PORT_REWRITE = wxS("\\['port'\\][ \\t]*=[ \\t]*'(\\d+)'");

// Puts `port` in place of the first group of every match of `pattern`
// (advanced syntax, newline-sensitive). Answers the number of matches.
int SetPortInText(wxString& text, const wxString& pattern, int port)
{
    wxRegEx re(pattern, wxRE_ADVANCED | wxRE_NEWLINE);
    wxCHECK_MSG(re.IsValid(), 0, "invalid port pattern");
    const wxString value = wxString::Format("%d", port);
    wxString result;
    size_t pos = 0;
    int count = 0;
    while (pos < text.length()) {
        const wxString rest = text.Mid(pos);
        // "^" matches where a line starts, not merely where the rest does.
        const int flags = (pos > 0 && text[pos - 1] != '\n') ? wxRE_NOTBOL : 0;
        size_t start = 0, length = 0, groupStart = 0, groupLength = 0;
        if (!re.Matches(rest, flags) || !re.GetMatch(&start, &length, 0) ||
            !re.GetMatch(&groupStart, &groupLength, 1))
            break;
        result << rest.Left(groupStart) << value
               << rest.Mid(groupStart + groupLength, start + length - groupStart - groupLength);
        pos += start + length;
        ++count;
    }
    result << text.Mid(pos);
    text = result;
    return count;
}

// Rewrites the ports of an ISO-8859-1 configuration file. `always`: write
// the file back even when no line matched.
void SetPortInFile(const wxString& path, const wxArrayString& patterns, int port, bool always)
{
    wxString text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    int count = 0;
    for (const wxString& pattern : patterns)
        count += SetPortInText(text, pattern, port);
    if (count > 0 || always)
        CCUtil::SetFileContents(path, text, wxConvISO8859_1);
}

wxArrayString Patterns(const wxChar* first, const wxChar* second = nullptr)
{
    wxArrayString patterns;
    patterns.Add(first);
    if (second)
        patterns.Add(second);
    return patterns;
}

} // namespace

// ---- applying: helpers -------------------------------------------------------------

namespace {

// The controller refuses a restart while it carries out another operation
// (the Apache restart after a site change, for one). Going on without the
// restart would leave the service on its old port with every file saying
// otherwise, so this waits for that operation to end first.
void RestartService(velSvcController* ctl, int svcId, const wxString& name)
{
    const long BUSY_WAIT_MS = 180 * 1000;
    wxStopWatch waited;
    while (!ctl->Restart(svcId)) {
        if (waited.Time() > BUSY_WAIT_MS)
            CC_THROW(CCException, "CCSettings::Apply",
                     wxString::Format("Cannot restart %s: the service controller is busy with another "
                                      "operation.",
                                      name));
        wxMilliSleep(200);
    }
}

// "a", "a and b", "a, b and c".
wxString JoinAnd(const wxArrayString& parts)
{
    wxString text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text << (i + 1 == parts.size() ? " and " : ", ");
        text << parts[i];
    }
    return text;
}

wxString NameOr(const wxString& name, const wxString& fallback)
{
    return name.empty() ? fallback : name;
}

// Whether a file Apply writes can be written: an existing file that may be
// written, or a missing one (dynamic.ini only) in a folder that may.
bool CanWrite(const wxString& path, bool mayBeMissing)
{
    if (wxFileName::FileExists(path))
        return wxFileName::IsFileWritable(path);
    return mayBeMissing && !wxFileName::DirExists(path) &&
           wxFileName::IsDirWritable(wxFileName(path).GetPath());
}

} // namespace

namespace CCSettings {

int GetPort(const wxString& path, const wxString& pattern)
{
    const wxString text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    wxRegEx re;
    bool compiled;
    {
        wxLogNull quiet; // the exception below is the report
        compiled = re.Compile(pattern, wxRE_ADVANCED | wxRE_NEWLINE);
    }
    long port = 0;
    if (!compiled || !re.Matches(text) || re.GetMatchCount() < 2 || !re.GetMatch(text, 1).ToLong(&port) ||
        port > INT_MAX)
        CC_THROW(CCException, "CCSettings::GetPort", "Cannot parse config file - " + path);
    return static_cast<int>(port);
}

void Load(CCSettingsData& settings)
{
    velConfig* config = velConfig::Inst();
    const velCfgBlockStatic& stack = config->GetStatic();
    const velCfgBlockStartup& startup = config->GetDynamic().startup;

    settings.startStackOnPanelStart = startup.startStackOnPanelStart;
    settings.stopStackOnPanelQuit = startup.stopStackOnPanelQuit;
    settings.openSiteOnStartup = startup.openSiteOnStartup;

    settings.apacheConfigPath = config->ResolveInstallPath(stack.apache.configPath);
    settings.mysqlConfigPath = config->ResolveInstallPath(stack.mysql.configPath);
    settings.phpConfigPath = config->ResolveInstallPath(stack.php.configPath);
    settings.apacheAccessLogPath = config->ResolveInstallPath(stack.apache.accessLogPath);
    settings.apacheErrLogPath = config->ResolveInstallPath(stack.apache.errLogPath);
    settings.mysqlErrLogPath = config->ResolveInstallPath(stack.mysql.errLogPath);

    settings.apachePort = GetPort(settings.apacheConfigPath, APACHE_PORT_PATTERN);
    settings.mysqlPort = GetPort(settings.mysqlConfigPath, MYSQL_PORT_PATTERN);
}

void Apply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings)
{
    velPortApply apply(oldSettings, newSettings);
    if (!apply.HasWork())
        return;
    apply.WriteStackFiles();
    apply.ApplyToConfig();
    apply.WriteSitesAndRestart();
}

} // namespace CCSettings

// ---- one application in phases --------------------------------------------------------

velPortApply::velPortApply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings)
    : m_old(oldSettings), m_new(newSettings)
{
    if (m_old == m_new)
        return;
    velConfig* config = velConfig::Inst();
    const velCfgBlockStatic& stack = config->GetStatic();
    m_apacheChanged = m_new.apachePort != m_old.apachePort;
    m_mysqlChanged = m_new.mysqlPort != m_old.mysqlPort;
    m_apachePort = m_old.apachePort;
    m_mysqlPort = m_old.mysqlPort;
    m_siteMgr = velRequireCommandSiteManager(wxS("CCSettings::Apply"));
    m_ctl = (m_apacheChanged || m_mysqlChanged) ? velRequireCommandSvcController(wxS("CCSettings::Apply")) : nullptr;
    m_apacheName = NameOr(stack.apache.name, "Apache");
    m_mysqlName = NameOr(stack.mysql.name, "MySQL");
    m_apacheConfig = config->ResolveInstallPath(stack.apache.configPath);
    m_mysqlConfig = config->ResolveInstallPath(stack.mysql.configPath);
    m_pmaConfig = config->ResolveSitePath(stack.phpMyAdmin.configPath);
    m_dynamicPath = config->GetDynamic().GetFilePath();
    // A copy: the later phases run on another thread and read nothing of
    // the configuration.
    for (const velSiteInfo& si : config->GetDynamic().sites.m_sites)
        m_sites.push_back(si);
}

void velPortApply::Done(const wxString& what)
{
    m_done.push_back(what);
}

void velPortApply::Failed(const wxString& what, const wxString& error)
{
    m_failed.push_back({what, error});
}

void velPortApply::WriteStackFiles()
{
    if (!HasWork())
        return;
    // Every file is looked at before the first is written: one that cannot
    // be written then stops nothing half way.
    wxArrayString refused;
    auto check = [&](const wxString& path, bool mayBeMissing) {
        if (!CanWrite(path, mayBeMissing))
            refused.Add(path);
    };
    check(m_dynamicPath, true);
    if (m_apacheChanged)
        check(m_apacheConfig, false);
    if (m_mysqlChanged) {
        check(m_mysqlConfig, false);
        check(m_pmaConfig, false);
    }
    if (m_apacheChanged || m_mysqlChanged) {
        for (const velSiteInfo& si : m_sites) {
            const wxString path = m_siteMgr->GetSiteSettingsPath(si);
            if (wxFileName::FileExists(path))
                check(path, false);
        }
    }
    if (!refused.empty()) {
        wxString message = "Cannot apply the settings: these files cannot be written:";
        for (const wxString& path : refused)
            message << "\n  - " << path;
        message << "\nNothing was changed. Make the files writable, then press OK again.";
        CC_THROW(CCException, "CCSettings::Apply", message);
    }

    // From here on a failure stops only its own step.
    auto write = [&](const wxString& what, const wxString& path, const wxArrayString& patterns, int port,
                     bool always) {
        try {
            SetPortInFile(path, patterns, port, always);
            Done(what);
            return true;
        } catch (const CCException& e) {
            Failed(what, e.GetMessage());
            return false;
        }
    };
    if (m_apacheChanged) {
        const int port = m_new.apachePort;
        if (write(wxString::Format("%s port %d written to %s", m_apacheName, port, m_apacheConfig),
                  m_apacheConfig, Patterns(APACHE_LISTEN_REWRITE, APACHE_SERVERNAME_REWRITE), port, true))
            m_apachePort = port;
    }
    if (m_mysqlChanged) {
        const int port = m_new.mysqlPort;
        if (write(wxString::Format("%s port %d written to %s", m_mysqlName, port, m_mysqlConfig),
                  m_mysqlConfig, Patterns(MYSQL_PORT_REWRITE), port, false))
            m_mysqlPort = port;
        // phpMyAdmin only follows the server: a failure here leaves its link
        // on the old port, not the server.
        write(wxString::Format("%s port %d written to %s", m_mysqlName, port, m_pmaConfig), m_pmaConfig,
              Patterns(PMA_PORT_REWRITE), port, false);
    }
}

void velPortApply::ApplyToConfig()
{
    if (!HasWork())
        return;
    velCfgBlockDynamic& dynamic = velConfig::Inst()->GetDynamic();
    dynamic.startup.startStackOnPanelStart = m_new.startStackOnPanelStart;
    dynamic.startup.stopStackOnPanelQuit = m_new.stopStackOnPanelQuit;
    dynamic.startup.openSiteOnStartup = m_new.openSiteOnStartup;
    // A port that moved: the one the stack's file carries now, which the
    // server runs on after its restart.
    if (m_apachePort != m_old.apachePort)
        dynamic.services.apachePort = m_apachePort;
    if (m_mysqlPort != m_old.mysqlPort)
        dynamic.services.mysqlPort = m_mysqlPort;
    // The sections name the ports as the configuration has them now.
    m_sectionApachePort = dynamic.services.apachePort;
    m_sectionMysqlPort = dynamic.services.mysqlPort;
    wxArrayString what;
    what.Add("start-up options");
    if (m_apachePort != m_old.apachePort)
        what.Add(wxString::Format("%s port %d", m_apacheName, m_apachePort));
    if (m_mysqlPort != m_old.mysqlPort)
        what.Add(wxString::Format("%s port %d", m_mysqlName, m_mysqlPort));
    const wxString step = JoinAnd(what) + " saved to dynamic.ini";
    if (dynamic.Save())
        Done(step);
    else
        Failed(step, "Cannot write file - " + m_dynamicPath);
}

void velPortApply::WriteSitesAndRestart()
{
    if (!HasWork())
        return;
    const bool apacheMoved = m_apachePort != m_old.apachePort;
    const bool mysqlMoved = m_mysqlPort != m_old.mysqlPort;
    if (apacheMoved || mysqlMoved) {
        wxArrayString ports;
        if (apacheMoved)
            ports.Add(wxString::Format("%s port %d", m_apacheName, m_apachePort));
        if (mysqlMoved)
            ports.Add(wxString::Format("%s port %d", m_mysqlName, m_mysqlPort));
        const wxString step = JoinAnd(ports) + " written to the sites' settings files";
        bool allWritten = true;
        // Each file once, with both ports as the stack's files carry them.
        for (const velSiteInfo& si : m_sites) {
            const wxString path = m_siteMgr->GetSiteSettingsPath(si);
            if (!wxFileName::FileExists(path))
                continue;
            try {
                m_siteMgr->WriteSiteSettingsFile(si, m_sectionApachePort, m_sectionMysqlPort);
            } catch (const CCException& e) {
                allWritten = false;
                Failed(wxString::Format("%s written to the settings of %s", JoinAnd(ports), si.host),
                       e.GetMessage());
                m_sitesLeft.push_back(si.host + " (" + path + ")");
            }
        }
        if (allWritten)
            Done(step);
    }
    // Whatever stopped half way, the servers now run on what their files say.
    auto restart = [&](int svcId, const wxString& name, int port) {
        const wxString what = wxString::Format("%s restarted on port %d", name, port);
        try {
            RestartService(m_ctl, svcId, name);
            Done(what);
        } catch (const CCException& e) {
            Failed(what, e.GetMessage());
        }
    };
    if (apacheMoved)
        restart(SVC_ID_APACHE, m_apacheName, m_apachePort);
    if (mysqlMoved)
        restart(SVC_ID_MYSQL, m_mysqlName, m_mysqlPort);

    if (!m_failed.empty())
        CC_THROW(CCException, "CCSettings::Apply", Report());
}

wxString velPortApply::Report() const
{
    wxString message = m_failed.front().error;
    message << "\nThe settings were applied only in part.";
    if (!m_done.empty()) {
        message << "\nDone:";
        for (const wxString& what : m_done)
            message << "\n  - " << what;
    }
    message << "\nFailed:";
    for (size_t i = 0; i < m_failed.size(); ++i) {
        message << "\n  - " << m_failed[i].what;
        if (i > 0)
            message << ": " << m_failed[i].error.BeforeFirst('\n');
    }
    if (!m_sitesLeft.empty()) {
        message << "\nThese sites still name the old port in their settings.php:";
        for (const wxString& site : m_sitesLeft)
            message << "\n  - " << site;
    }
    return message;
}

// ---- the Ports page's check -----------------------------------------------------------

int velPortFromText(const wxString& text)
{
    return wxAtoi(text);
}

namespace {

// "Port is in use - <text>" with the owner's line when it can be found, or
// an empty text when the port is free.
wxString PortInUseMessage(const wxString& text, int port)
{
    if (!CCUtil::IsPortBusy(port))
        return wxString();
    wxString message = "Port is in use - " + text;
    const uint32_t pid = CCUtil::GetPortOwnerPID(port);
    if (pid != 0)
        message += wxString::Format("\nOwning process: %s (PID:%d)", CCUtil::GetProcessName(pid), int(pid));
    return message;
}

// The other server's port is a valid number, only taken: the text says so
// on its first line and why below it.
wxString SharedPortMessage(const wxString& text, const wxString& server)
{
    return "Port is in use - " + text +
           "\nApache and MySQL cannot share a port: choose a different port for " + server + ".";
}

} // namespace

velPortField velCheckPorts(const wxString& apacheText, const wxString& mysqlText, int openedApachePort,
                           int openedMysqlPort, wxString& message)
{
    if (!CCUtil::IsValidPort(apacheText)) {
        message = "Invalid port - " + apacheText;
        return velPortField::Apache;
    }
    const int apachePort = velPortFromText(apacheText);
    // MySQL's own port typed into the Apache field: the Apache field is the
    // wrong one, whether or not MySQL holds the port right now.
    const bool mysqlKept = CCUtil::IsValidPort(mysqlText) && velPortFromText(mysqlText) == openedMysqlPort;
    if (apachePort != openedApachePort && mysqlKept && apachePort == openedMysqlPort) {
        message = SharedPortMessage(apacheText, "Apache");
        return velPortField::Apache;
    }
    // The ports the dialog opened with are held by the stack's own services.
    if (apachePort != openedApachePort) {
        message = PortInUseMessage(apacheText, apachePort);
        if (!message.empty())
            return velPortField::Apache;
    }

    if (!CCUtil::IsValidPort(mysqlText)) {
        message = "Invalid port - " + mysqlText;
        return velPortField::Mysql;
    }
    const int mysqlPort = velPortFromText(mysqlText);
    if (mysqlPort == apachePort) {
        message = SharedPortMessage(mysqlText, "MySQL");
        return velPortField::Mysql;
    }
    if (mysqlPort != openedMysqlPort) {
        message = PortInUseMessage(mysqlText, mysqlPort);
        if (!message.empty())
            return velPortField::Mysql;
    }
    message.clear();
    return velPortField::None;
}

// ---- addresses -----------------------------------------------------------------------

wxString velMakePhpinfoUrl(int apachePort, const wxString& drupalDir)
{
    return wxString::Format("http://localhost:%d/%s/phpinfo.php", apachePort, drupalDir);
}

wxString velMakeDblogUrl(const wxString& host, unsigned short apachePort, const wxString& urlPath)
{
    return wxString::Format("http://%s:%u%s%s/admin/reports/dblog", host, unsigned(apachePort),
                            urlPath.empty() ? "" : "/", urlPath);
}

// ---- applying in the background ---------------------------------------------------------

namespace {

// The GUI thread's phase: a task that does its work in Run() itself.
class velApplyConfigTask : public velBackgroundTask {
public:
    explicit velApplyConfigTask(std::shared_ptr<velPortApply> apply) : m_apply(std::move(apply)) {}
    void Run() override
    {
        m_apply->ApplyToConfig();
        NotifyTerminate(true, wxString());
    }

private:
    std::shared_ptr<velPortApply> m_apply;
};

} // namespace

bool velApplySettingsCmd::Execute()
{
    // Taken here, on the GUI thread: the tasks then read nothing of the
    // configuration on theirs.
    auto apply = std::make_shared<velPortApply>(m_oldSettings, m_newSettings);
    // The worker deletes itself when its run is over.
    auto* worker = new velGUIBgWorkerDetached(m_parent, WORKER_ID);
    worker->AddTask(new velApplySettingsTask(apply, velApplySettingsTask::STACK_FILES));
    worker->AddTask(new velApplyConfigTask(apply));
    worker->AddTask(new velApplySettingsTask(apply, velApplySettingsTask::SITES_AND_RESTART));
    worker->Start();
    return true;
}

wxThread::ExitCode velApplySettingsTask::Entry()
{
    NotifyProgress("Applying settings...");
    try {
        if (m_phase == STACK_FILES)
            m_apply->WriteStackFiles();
        else
            m_apply->WriteSitesAndRestart();
    } catch (const CCException& e) {
        NotifyTerminate(false, e.GetMessage());
        return 0;
    } catch (const std::exception& e) {
        // The run must end whatever went wrong, or the wait window stays up.
        NotifyTerminate(false, wxString::FromUTF8(e.what()));
        return 0;
    }
    NotifyTerminate(true, wxString());
    return 0;
}
