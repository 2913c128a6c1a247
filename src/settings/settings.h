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
// Threads: Load, GetPort and the port checks run on the GUI thread. Applying
// runs in phases (velPortApply): the files and the restarts on task threads
// while the dialog is disabled, the configuration's changes on the GUI
// thread. Failures are CCException with the messages documented below.
#pragma once

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "settings/commands.h"

#include <wx/string.h>

#include <memory>
#include <vector>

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

// Writes what differs between the two records and restarts the servers
// whose port changed: velPortApply's three phases in a row, on the calling
// thread, which must be the GUI thread. Equal records change nothing.
void Apply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings);

} // namespace CCSettings

// ---- applying, in phases ---------------------------------------------------------

// One application of new settings, in three phases so that each runs on the
// thread it belongs to: the stack's files on a task's thread, the panel's
// configuration on the GUI thread, the sites' files and the restarts on a
// task's thread again. velApplySettingsCmd runs them as three tasks behind
// the wait window; CCSettings::Apply runs them in a row.
//
// Nothing is half-made without being said: before the first write every
// file Apply will write is checked, and one that cannot be written stops
// Apply with the list of them. A write that still fails later stops only
// its own step; every step that can still be done is done, and the servers
// are restarted so that what runs matches the files. The last phase then
// raises a CCException whose first line is the first failure's message,
// followed by what was done, what failed and each site left on the old port.
//
// The rewrites change only the port on the lines the patterns find (Listen
// and ServerName of Apache's configuration, port= of MariaDB's, ['port'] of
// phpMyAdmin's) and keep the rest of each line. Each settings.php is
// written once, with both ports as the configuration names them then.
//
// Threads: the constructor and ApplyToConfig on the GUI thread; the other
// two on any one thread at a time, after the one before has returned. The
// site manager and the service controller are the ones registered for the
// commands (velSetCommandTargets); they outlive the object.
class velSiteManager;
class velSvcController;

class velPortApply {
public:
    // Takes from the configuration what the later phases need: paths, the
    // services' names, a copy of the site list.
    velPortApply(const CCSettingsData& oldSettings, const CCSettingsData& newSettings);

    bool HasWork() const { return m_old != m_new; }

    // Checks every file, raising the refusal ("Cannot apply the settings:
    // these files cannot be written:" and the list) with nothing written;
    // then rewrites the port lines of Apache's, MariaDB's and phpMyAdmin's
    // configuration files.
    void WriteStackFiles();
    // The start-up options and the ports the stack's files now carry, into
    // dynamic.ini (one save).
    void ApplyToConfig();
    // Every site's settings section with those ports, then the restart of
    // each server whose port moved; raises the report when a step failed.
    void WriteSitesAndRestart();

private:
    struct Failure {
        wxString what, error;
    };
    void Done(const wxString& what);
    void Failed(const wxString& what, const wxString& error);
    // The first failure's message, then what was done, what failed and the
    // sites left on the old port.
    wxString Report() const;

    CCSettingsData m_old, m_new;
    bool m_apacheChanged = false, m_mysqlChanged = false;
    int m_apachePort = 0, m_mysqlPort = 0;               // what the stack's files carry now
    int m_sectionApachePort = 0, m_sectionMysqlPort = 0; // what the sites' sections name
    velSiteManager* m_siteMgr = nullptr;
    velSvcController* m_ctl = nullptr;
    wxString m_apacheName, m_mysqlName;
    wxString m_apacheConfig, m_mysqlConfig, m_pmaConfig, m_dynamicPath;
    std::vector<velSiteInfo> m_sites;
    std::vector<wxString> m_done;
    std::vector<Failure> m_failed;
    std::vector<wxString> m_sitesLeft;
};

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

// Started by the dialog's OK: runs the phases of velPortApply as three tasks
// behind the "Please wait" window over `parent`, which receives
// velBGWorkDoneEvent with the worker id -1 when the work is over. Returns at
// once.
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

// A thread phase of velPortApply as a background task; a failure ends the
// task with the exception's message, which the worker shows.
class velApplySettingsTask : public velBackgroundTaskThread {
public:
    enum Phase { STACK_FILES, SITES_AND_RESTART };
    velApplySettingsTask(std::shared_ptr<velPortApply> apply, Phase phase)
        : m_apply(std::move(apply)), m_phase(phase)
    {
    }

protected:
    wxThread::ExitCode Entry() override;

private:
    std::shared_ptr<velPortApply> m_apply;
    Phase m_phase;
};
