#include "settings/site_import_cmd.h"

#include "bg/console_cmd.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"
#include "sites/site_mgr.h"
#include "svc/svcctl.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <memory>

namespace {

// A gzip file read as one stream, however many members it has (`cat a.gz
// b.gz` and parallel compressors write several); zlib data is read as well.
// wxZlibInputStream alone ends quietly after the first member. A member cut
// short or damaged is a read error, never an end.
class DumpGzipInputStream : public wxFilterInputStream {
public:
    // Takes ownership of `file`.
    explicit DumpGzipInputStream(wxInputStream* file)
        : wxFilterInputStream(file), m_member(new wxZlibInputStream(*file, wxZLIB_AUTO))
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

// The MySQL client's options file with the password: a new file that only
// this user may read, in the system's folder for temporary files.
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
        CC_THROW(CCException, "velSiteImportCommand::CreateDbLoadStep",
                 wxString::Format("Cannot create a file in '%s'", wxFileName::GetTempDir()));
    // The buffer points into the string: keep the string.
    const wxString options = "[client]\npassword=" + OptionValue(password) + "\n";
    const wxScopedCharBuffer text = options.utf8_str();
    bool ok = velFiles::SetFileMode(path, 0600);
    ok = file.Write(text.data(), text.length()) == text.length() && ok;
    ok = file.Close() && ok;
    if (!ok) {
        wxRemoveFile(path);
        CC_THROW(CCException, "velSiteImportCommand::CreateDbLoadStep", "Cannot write file - " + path);
    }
    return path;
}

velSiteManager* RequireSiteManager()
{
    velSiteManager* mgr = velGetCommandSiteManager();
    if (!mgr)
        CC_THROW(CCException, "velSiteImportCommand::Execute", "The site manager is not available");
    return mgr;
}

} // namespace

// ---- the command ---------------------------------------------------------------

velSiteImportCommand::velSiteImportCommand(const velImportSiteInfo& info, wxWindow* parent)
    : m_info(info), m_parent(parent)
{
}

wxInputStream* velSiteImportCommand::CreateDbDumpStream(const wxString& path)
{
    const wxString ext = wxFileName(path).GetExt();
    if (ext != "gz" && ext != "sql")
        CC_THROW(CCException, "velSiteImportCommand::CreateDbDumpStream",
                 wxString::Format("Unsupported file type - '.%s'", ext));
    std::unique_ptr<wxFileInputStream> file;
    {
        wxLogNull quiet; // the exception says it
        // A folder would open and then read nothing.
        if (wxFileName::FileExists(path))
            file.reset(new wxFileInputStream(path));
    }
    if (!file || !file->IsOk())
        CC_THROW(CCException, "velSiteImportCommand::CreateDbDumpStream",
                 wxString::Format("Cannot read - '%s'", path));
    if (ext == "gz")
        return new DumpGzipInputStream(file.release());
    return file.release();
}

velConsoleCmdBgWorker* velSiteImportCommand::CreateDbLoadStep(const wxString& clientPath, int port,
                                                              const wxString& user, const wxString& password,
                                                              const wxString& dbName,
                                                              const wxString& dumpPath)
{
    std::unique_ptr<wxInputStream> dump(CreateDbDumpStream(dumpPath));
    const wxString optionsFile = password.empty() ? wxString() : WriteClientOptionsFile(password);

    // The options file must come first; the database name goes in a form the
    // client never reads as an option ("-hother" is a valid name).
    wxString command = CCUtil::QuoteArg(clientPath);
    if (!optionsFile.empty())
        command << " " << CCUtil::QuoteArg("--defaults-extra-file=" + optionsFile);
    command << " --protocol=tcp --host=localhost -P" << port << " " << CCUtil::QuoteArg("-u" + user) << " "
            << CCUtil::QuoteArg("--database=" + dbName);

    velConsoleCmdBgWorker* step =
        new velConsoleCmdBgWorker(command, nullptr, dump.release(), "Importing database...");
    if (!optionsFile.empty())
        step->RemoveFileWhenDone(optionsFile);
    step->SetInputFailureMessage(
        wxString::Format("Cannot read - '%s'\n"
                         "The dump is damaged or incomplete: the database holds only what came before the "
                         "damage. Delete the site, then import it again from a complete dump.",
                         dumpPath));
    return step;
}

bool velSiteImportCommand::Execute()
{
    velSiteManager* mgr = RequireSiteManager();
    velConfig* cfg = velConfig::Inst();
    const velImportSiteInfo& info = m_info;
    const int apachePort = cfg->GetDynamic().services.apachePort;

    if (info.dbMode == velIMPORT_DB_NEW) {
        wxLogMessage(
            "%s", wxString::Format("Importing site (new db). codebase: '%s' db:'%s' host:'%s' urlpath:'%s' ",
                                   info.codebasePath, info.dbName, info.host, info.urlPath));
        velSiteInfo si;
        si.host = info.host;
        si.dbName = info.dbName;
        si.drupalSiteDir = info.host;
        si.urlPath = info.urlPath;
        si.codebasePath = info.codebasePath;
        mgr->CreateSite(si);

        velGUIBgWorkerDetached* worker = new velGUIBgWorkerDetached(m_parent, 0);
        worker->AddTask(new velApacheRestartBgWorker(apachePort));
        worker->AddTask(new velCodebasePermFixer(info.codebasePath, info.host));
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
    mgr->ImportSite(info);

    const wxString sitesDir = info.codebasePath + wxFILE_SEP_PATH + "sites" + wxFILE_SEP_PATH;
    velGUIBgWorkerDetached* worker = new velGUIBgWorkerDetached(m_parent, 0);
    worker->AddTask(load.release());
    worker->AddTask(new velApacheRestartBgWorker(apachePort));
    worker->AddTask(new velCopyFolderBgWorker(sitesDir + info.siteDir + wxFILE_SEP_PATH + "files",
                                              sitesDir + info.host + wxFILE_SEP_PATH + "files"));
    worker->AddTask(new velCodebasePermFixer(info.codebasePath, info.host));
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
