#include "settings/site_import_cmd.h"

#include "bg/console_cmd.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"
#include "settings/commands.h"
#include "sites/site_dump.h"
#include "sites/site_mgr.h"
#include "svc/svcctl.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <memory>

namespace {

const char* const CANCEL_QUESTION = "The import of the site is still running.\n"
                                    "Cancel it? Nothing of it will be kept.";
const char* const CANCELLED = "The import was cancelled.";
const char* const SQL_ADVICE = "MariaDB refused a statement of the dump. Correct the dump (or export it "
                               "again), then import it again. The client's whole output is in the log.";

// What one import made, taken back when the import does not finish: it ends
// whole or not at all. The site manager records each step it did in the
// journal; the later steps (dump, files) land inside what those made (the
// database, the site folder), so undoing the journal takes them too. Shared
// by the failure handler and the step that marks the import complete; GUI
// thread only.
class ImportJob {
public:
    explicit ImportJob(const wxString& host) : m_host(host) {}

    velSiteJournal* Journal() { return &m_journal; }
    void Complete()
    {
        m_complete = true;
        m_journal.Commit();
    }

    // The message to show for a failed, cancelled or interrupted import.
    wxString Undo(const wxString& message)
    {
        if (m_complete)
            return message;
        wxLogWarning("%s", wxString::Format("Import of '%s' did not finish: %s", m_host, message));
        // The journal's steps act through the site manager: without it (the
        // panel is going away) nothing can be taken back.
        if (!velGetCommandSiteManager())
            return message + wxString::Format("\n\nThe import could not be undone.\nDelete the site %s on "
                                              "the Sites page.",
                                              m_host);
        const wxString report = m_journal.Undo();
        wxLogMessage("%s", wxString::Format("Import of '%s' undone", m_host));
        return message + "\n" + report;
    }

private:
    wxString m_host;
    velSiteJournal m_journal;
    bool m_complete = false;
};

// A worker for the import's steps, which undoes the import unless the
// steps before Complete all succeed.
velGUIBgWorkerDetached* ImportWorker(wxWindow* parent, const std::shared_ptr<ImportJob>& job)
{
    auto* worker = new velGUIBgWorkerDetached(parent, 0);
    worker->SetCancelQuestion(CANCEL_QUESTION, CANCELLED);
    worker->SetFailureHandler([job](const wxString& message) { return job->Undo(message); });
    return worker;
}

} // namespace

// ---- the command ---------------------------------------------------------------

velSiteImportCommand::velSiteImportCommand(const velImportSiteInfo& info, wxWindow* parent)
    : m_info(info), m_parent(parent)
{
}

wxInputStream* velSiteImportCommand::CreateDbDumpStream(const wxString& path)
{
    return velSiteDump::OpenDumpStream(path);
}

velConsoleCmdBgWorker* velSiteImportCommand::CreateDbLoadStep(const wxString& clientPath, int port,
                                                              const wxString& user, const wxString& password,
                                                              const wxString& dbName,
                                                              const wxString& dumpPath)
{
    std::unique_ptr<wxInputStream> dump(CreateDbDumpStream(dumpPath));
    const wxString optionsFile = password.empty() ? wxString() : velSiteDump::WriteClientOptionsFile(password);

    // One argument each, whatever they hold. The database name goes in a
    // form the client never reads as an option ("-hother" is a valid name).
    velExec::Arguments argv = velSiteDump::ConnectionArgs(clientPath, optionsFile, port, user);
    argv.push_back("--database=" + dbName);

    velConsoleCmdBgWorker* step =
        new velConsoleCmdBgWorker(argv, nullptr, dump.release(), "Importing database...");
    if (!optionsFile.empty())
        step->RemoveFileWhenDone(optionsFile);
    step->SetInputFailureMessage(wxString::Format(
        "Cannot read - '%s'\nThe dump is damaged or incomplete. Import the site again from a complete dump.",
        dumpPath));
    step->SetFailureAdvice(SQL_ADVICE);
    return step;
}

bool velSiteImportCommand::Execute()
{
    velSiteManager* mgr = velRequireCommandSiteManager(wxS("velSiteImportCommand::Execute"));
    velConfig* cfg = velConfig::Inst();
    const velImportSiteInfo& info = m_info;
    const int apachePort = cfg->GetDynamic().services.apachePort;

    if (info.dbMode == velIMPORT_DB_NEW) {
        wxLogMessage(
            "%s", wxString::Format("Importing site (new db). codebase: '%s' db:'%s' host:'%s' urlpath:'%s' ",
                                   info.codebasePath, info.dbName, info.host, info.urlPath));
        auto job = std::make_shared<ImportJob>(info.host);
        mgr->CreateSite(velImportedSiteRecord(info), job->Journal());

        // Apache serves the site only once it is whole: the restart comes last.
        velGUIBgWorkerDetached* worker = ImportWorker(m_parent, job);
        worker->AddTask(new velCodebasePermFixer(info.codebasePath, info.host));
        worker->AddTask(new velApacheRestartBgWorker(apachePort));
        worker->AddTask(new velBackgroundCallTask([job] { job->Complete(); }));
        worker->AddTask(new velOpenMySiteTask(info.host));
        worker->Start();
        return true;
    }
    if (info.dbMode != velIMPORT_DB_DUMP) {
        wxFAIL_MSG("false");
        return true;
    }

    wxLogMessage("%s",
                 wxString::Format("Importing site. codebase: '%s' db:'%s' dump:'%s' host:'%s' urlpath:'%s' ",
                                  info.codebasePath, info.dbName, info.dbDumpPath, info.host, info.urlPath));
    // The dump is opened before anything changes: a file that cannot be
    // read leaves no half-imported site behind.
    const wxString clientPath = cfg->ResolveInstallPath(cfg->GetStatic().mysql.clientExecutablePath);
    std::unique_ptr<velConsoleCmdBgWorker> load(
        CreateDbLoadStep(clientPath, cfg->GetDynamic().services.mysqlPort, mgr->GetAdminUser(),
                         mgr->GetAdminPassword(), info.dbName, info.dbDumpPath));
    auto job = std::make_shared<ImportJob>(info.host);
    mgr->ImportSite(info, job->Journal());

    const wxString sitesDir = info.codebasePath + wxFILE_SEP_PATH + "sites" + wxFILE_SEP_PATH;
    // Apache serves the site only once it is whole: the restart comes last,
    // so that an import that does not finish was never served.
    velGUIBgWorkerDetached* worker = ImportWorker(m_parent, job);
    worker->AddTask(load.release());
    worker->AddTask(new velCopyFolderBgWorker(sitesDir + info.siteDir + wxFILE_SEP_PATH + "files",
                                              sitesDir + info.host + wxFILE_SEP_PATH + "files"));
    worker->AddTask(new velCodebasePermFixer(info.codebasePath, info.host));
    worker->AddTask(new velApacheRestartBgWorker(apachePort));
    worker->AddTask(new velBackgroundCallTask([job] { job->Complete(); }));
    worker->Start();
    return true;
}

// ---- the background steps -------------------------------------------------------

wxThread::ExitCode velApacheRestartBgWorker::Entry()
{
    NotifyProgress("Restarting Apache...");
    velSvcController* ctl = velGetCommandSvcController();
    bool restarted = false;
    wxString message = "Apache failed to restart";
    try {
        restarted = ctl && ctl->Restart(SVC_ID_APACHE);
    } catch (const CCException& e) {
        // Already in the log; a failed restart is no programming error.
        message = e.GetMessage();
    }
    NotifyTerminate(restarted, restarted ? wxString() : message);
    return 0;
}

wxThread::ExitCode velCopyFolderBgWorker::Entry()
{
    NotifyProgress("Copying files...");
    if (!wxFileName::DirExists(m_source)) {
        wxLogMessage("%s",
                     wxString::Format("No folder '%s' to copy: '%s' starts empty", m_source, m_destination));
        const bool made = wxFileName::DirExists(m_destination) || velFiles::MakeFolder(m_destination, 0777);
        NotifyTerminate(made, made ? wxString() : wxString::Format("Cannot create '%s'", m_destination));
        return 0;
    }
    if (!CCUtil::CopyFolder(m_source, m_destination)) {
        NotifyTerminate(false, wxString::Format("Cannot copy\n%s\nto\n%s", m_source, m_destination));
        return 0;
    }
    NotifyTerminate(true, wxString());
    return 0;
}

wxThread::ExitCode velCodebasePermFixer::Entry()
{
    try {
        if (velSiteManager* mgr = velGetCommandSiteManager())
            mgr->FixSitePermissions(m_codebasePath + wxFILE_SEP_PATH + "sites" + wxFILE_SEP_PATH + m_host);
        NotifyTerminate(true, wxString());
    } catch (const CCException& e) {
        NotifyTerminate(false, e.GetMessage());
    }
    return 0;
}

wxThread::ExitCode velOpenMySiteTask::Entry()
{
    try {
        velOpenMySiteCommand command(m_host);
        command.Execute();
        NotifyTerminate(true, wxString());
    } catch (const CCException& e) {
        NotifyTerminate(false, e.GetMessage());
    }
    return 0;
}
