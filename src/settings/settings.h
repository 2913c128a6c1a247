// The panel's settings as the settings dialog edits them: the three start-up
// options of dynamic.ini and the Apache and MySQL ports, whose truth is in
// the stack's own configuration files.
//
// CCSettings::Load builds a snapshot when the dialog opens; CCSettings::Apply
// writes what changed (configuration files, dynamic.ini, every site's
// settings section) and restarts the service whose port changed. The dialog
// runs Apply through velApplySettingsCmd, which starts velApplySettingsTask
// behind the "Please wait" window.
//
// Threads: Load, GetPort and the port checks run on the GUI thread; Apply runs
// on the task's thread while the dialog is disabled (it blocks there for the
// restarts). Failures are CCException with the messages documented below.
#pragma once

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "settings/commands.h"

#include <wx/string.h>

class wxWindow;

struct CCSettingsData {
    bool startStackOnPanelStart = true;
    bool stopStackOnPanelQuit = true;
    bool openSiteOnStartup = false;
    int apachePort = 0;
    int mysqlPort = 0;
    wxString apacheConfigPath;
    wxString mysqlConfigPath;
    wxString phpConfigPath;
    wxString apacheAccessLogPath;
    wxString apacheErrLogPath;
    wxString mysqlErrLogPath;

    // The flags and the ports; the paths only serve the pages.
    bool operator==(const CCSettingsData& other) const;
    bool operator!=(const CCSettingsData& other) const { return !(*this == other); }
};

namespace CCSettings {

// The lines the ports are read from (cfg.h says how).
constexpr const wxChar* APACHE_PORT_PATTERN = velAPACHE_PORT_PATTERN;
constexpr const wxChar* MYSQL_PORT_PATTERN = velMYSQL_PORT_PATTERN;

// The flags from dynamic.ini, the ports from the Apache and MySQL
// configuration files, the six paths resolved against installDir. Throws
// GetPort's exceptions.
void Load(CCSettingsData& settings);

// The first group of the first match of `pattern` (advanced syntax, `^` at
// every line start) in the ISO-8859-1 file, as a decimal number. Throws
// "Cannot read file - <path>" when the file cannot be read and "Cannot parse
// config file - <path>" when the pattern does not compile, does not match or
// the number is not a number.
int GetPort(const wxString& path, const wxString& pattern);

// Writes what differs between the two records, in this order: the start-up
// options into dynamic.ini; for a new Apache port the Listen and ServerName
// lines of Apache's configuration, dynamic.ini, every site's settings
// section, then Apache's restart; for a new MySQL port the port lines of
// MySQL's and phpMyAdmin's configuration, dynamic.ini, the sites' settings
// sections, then MySQL's restart. Equal records change nothing.
//
// The rewrites change only the port on the lines the patterns find and keep
// the rest of each line (indentation, an address before the Listen port, the
// server name). Every file is replaced whole. A failing step ends Apply: the exception's
// message keeps its first line and lists below it what was already done and
// what was not. The site manager and the service controller are the ones
// registered for the commands (velSetCommandTargets).
void Apply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings);

} // namespace CCSettings

// ---- the Ports page's check ------------------------------------------------------

enum class velPortField { None, Apache, Mysql };

// The port a field's text gives: its leading decimal number (sign allowed),
// 0 when it does not start with one.
int velPortFromText(const wxString& text);

// Checks the two fields of the Ports page, Apache first. A text that is not a
// port fails with "Invalid port - <text>"; a port other than the one the
// dialog opened with that another program holds fails with "Port is in use -
// <text>" and, when its owner is found, "\nOwning process: <name> (PID:<pid>)".
// The same port in both fields fails with "Port is in use - <text>" and why
// below it, on the field that was changed to the other's port (the MySQL
// field when both or neither were). Answers the field that failed (and sets
// `message`), or velPortField::None.
velPortField velCheckPorts(const wxString& apacheText, const wxString& mysqlText, int openedApachePort,
                           int openedMysqlPort, wxString& message);

// ---- addresses the pages open ------------------------------------------------------

// "http://localhost:<port>/<drupalDir>/phpinfo.php"
wxString velMakePhpinfoUrl(int apachePort, const wxString& drupalDir);
// "http://<host>:<port>[/<urlPath>]/admin/reports/dblog"
wxString velMakeDblogUrl(const wxString& host, unsigned short apachePort, const wxString& urlPath);

// ---- applying in the background ------------------------------------------------------

// Started by the dialog's OK: runs velApplySettingsTask behind the "Please
// wait" window over `parent`, which receives velBGWorkDoneEvent with the
// worker id -1 when the work is over. Returns at once.
class velApplySettingsCmd : public velICommand {
public:
    velApplySettingsCmd(const CCSettingsData& oldSettings, const CCSettingsData& newSettings,
                        wxWindow* parent)
        : m_oldSettings(oldSettings), m_newSettings(newSettings), m_parent(parent)
    {
    }
    bool Execute() override;

    static constexpr int WORKER_ID = -1;

private:
    CCSettingsData m_oldSettings;
    CCSettingsData m_newSettings;
    wxWindow* m_parent;
};

// CCSettings::Apply on a thread of its own; a failure ends the task with the
// exception's message, which the worker shows.
class velApplySettingsTask : public velBackgroundTaskThread {
public:
    velApplySettingsTask(const CCSettingsData& oldSettings, const CCSettingsData& newSettings)
        : m_oldSettings(oldSettings), m_newSettings(newSettings)
    {
    }

protected:
    wxThread::ExitCode Entry() override;

private:
    CCSettingsData m_oldSettings;
    CCSettingsData m_newSettings;
};
