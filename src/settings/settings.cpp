#include "settings/settings.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <wx/arrstr.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <climits>
#include <functional>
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

// ---- applying ---------------------------------------------------------------------

namespace {

// One step of Apply, described for the user in case Apply stops part way.
struct Step {
    wxString what;
    std::function<void()> run;
};

void AddList(wxString& message, const wxString& title, const std::vector<Step>& steps, size_t from, size_t to)
{
    if (from >= to)
        return;
    message << "\n" << title;
    for (size_t i = from; i < to; ++i)
        message << "\n  - " << steps[i].what;
}

// Runs the steps in order. A failure ends the run; its message keeps its
// first line and says below it which steps were done and which were not, so
// that the user can put the stack right.
void RunSteps(const std::vector<Step>& steps)
{
    size_t i = 0;
    try {
        for (; i < steps.size(); ++i)
            steps[i].run();
    } catch (const CCException& e) {
        wxString message = e.GetMessage();
        if (i == 0) {
            message << "\nNothing was changed.";
        } else {
            message << "\nThe settings were applied only in part.";
            AddList(message, "Done:", steps, 0, i);
        }
        AddList(message, "Failed:", steps, i, i + 1);
        AddList(message, "Not done:", steps, i + 1, steps.size());
        CC_THROW(CCException, "CCSettings::Apply", message);
    }
}

void SaveDynamic(velConfig* config)
{
    velCfgBlockDynamic& dynamic = config->GetDynamic();
    if (!dynamic.Save()) {
        const wxString path =
            dynamic.m_filePath.empty() ? CCUtil::GetAppFilePath("dynamic.ini") : dynamic.m_filePath;
        CC_THROW(CCException, "CCSettings::Apply", "Cannot write file - " + path);
    }
}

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

velSiteManager* RequireSiteManager()
{
    velSiteManager* siteMgr = velGetCommandSiteManager();
    wxASSERT_MSG(siteMgr != 0, "siteMgr != 0");
    if (!siteMgr)
        CC_THROW(CCException, "CCSettings::Apply", "The site manager is not available");
    return siteMgr;
}

velSvcController* RequireSvcController()
{
    velSvcController* ctl = velGetCommandSvcController();
    if (!ctl)
        CC_THROW(CCException, "CCSettings::Apply", "The service controller is not available");
    return ctl;
}

} // namespace

void Apply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings)
{
    if (oldSettings == newSettings)
        return;

    velConfig* config = velConfig::Inst();
    const velCfgBlockStatic& stack = config->GetStatic();
    velCfgBlockDynamic& dynamic = config->GetDynamic();
    const bool apacheChanged = newSettings.apachePort != oldSettings.apachePort;
    const bool mysqlChanged = newSettings.mysqlPort != oldSettings.mysqlPort;
    velSiteManager* siteMgr = RequireSiteManager();
    velSvcController* ctl = (apacheChanged || mysqlChanged) ? RequireSvcController() : nullptr;

    std::vector<Step> steps;
    steps.push_back({"start-up options saved to dynamic.ini", [&] {
                         dynamic.startup.startStackOnPanelStart = newSettings.startStackOnPanelStart;
                         dynamic.startup.stopStackOnPanelQuit = newSettings.stopStackOnPanelQuit;
                         dynamic.startup.openSiteOnStartup = newSettings.openSiteOnStartup;
                         SaveDynamic(config);
                     }});

    if (apacheChanged) {
        const int port = newSettings.apachePort;
        const wxString name = stack.apache.name.empty() ? wxString("Apache") : stack.apache.name;
        const wxString path = config->ResolveInstallPath(stack.apache.configPath);
        steps.push_back({wxString::Format("%s port %d written to %s", name, port, path), [=] {
                             SetPortInFile(path, Patterns(APACHE_LISTEN_REWRITE, APACHE_SERVERNAME_REWRITE),
                                           port, true);
                         }});
        steps.push_back({wxString::Format("%s port %d saved to dynamic.ini", name, port), [=, &dynamic] {
                             dynamic.services.apachePort = port;
                             SaveDynamic(config);
                         }});
        steps.push_back({wxString::Format("%s port %d written to the sites' settings files", name, port),
                         [=] { siteMgr->UpdateAllSitesSettingsFiles(); }});
        steps.push_back({wxString::Format("%s restarted on port %d", name, port),
                         [=] { RestartService(ctl, SVC_ID_APACHE, name); }});
    }

    if (mysqlChanged) {
        const int port = newSettings.mysqlPort;
        const wxString name = stack.mysql.name.empty() ? wxString("MySQL") : stack.mysql.name;
        const wxString mysqlPath = config->ResolveInstallPath(stack.mysql.configPath);
        const wxString pmaPath = config->ResolveSitePath(stack.phpMyAdmin.configPath);
        steps.push_back({wxString::Format("%s port %d written to %s", name, port, mysqlPath),
                         [=] { SetPortInFile(mysqlPath, Patterns(MYSQL_PORT_REWRITE), port, false); }});
        steps.push_back({wxString::Format("%s port %d written to %s", name, port, pmaPath),
                         [=] { SetPortInFile(pmaPath, Patterns(PMA_PORT_REWRITE), port, false); }});
        steps.push_back({wxString::Format("%s port %d saved to dynamic.ini", name, port), [=, &dynamic] {
                             dynamic.services.mysqlPort = port;
                             SaveDynamic(config);
                         }});
        steps.push_back({wxString::Format("%s port %d written to the sites' settings files", name, port),
                         [=] { siteMgr->UpdateAllSitesSettingsFiles(); }});
        steps.push_back({wxString::Format("%s restarted on port %d", name, port),
                         [=] { RestartService(ctl, SVC_ID_MYSQL, name); }});
    }

    RunSteps(steps);
}

} // namespace CCSettings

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
    return "Port is in use - " + text + "\nApache and MySQL cannot share a port: choose a different port for " +
           server + ".";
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

bool velApplySettingsCmd::Execute()
{
    // The worker deletes itself when its run is over.
    auto* worker = new velGUIBgWorkerDetached(m_parent, WORKER_ID);
    worker->AddTask(new velApplySettingsTask(m_oldSettings, m_newSettings));
    worker->Start();
    return true;
}

wxThread::ExitCode velApplySettingsTask::Entry()
{
    NotifyProgress("Applying settings...");
    try {
        CCSettings::Apply(m_oldSettings, m_newSettings);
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
