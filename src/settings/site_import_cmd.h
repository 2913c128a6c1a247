// Importing a site: the command the import dialog's OK runs, and the
// background steps that finish the import behind the "Please wait" window.
//
// With a dump: the site manager registers the site (ImportSite), then the
// steps load the dump with the stack's MySQL client, restart Apache, copy
// the imported site's files and let the web server write them. With a new
// database: the site is created (CreateSite), then the files are handed
// over, Apache restarts and the site opens in the browser, at its
// installer. The import ends whole or not at all: a failing step, a cancel
// (closing the wait window and answering Yes) or a panel that quits meanwhile
// ends the run, and what the site manager did for the site is taken back,
// last first, from the journal it kept (database and grant, site folder with
// the copied files, hosts entry, virtual host, record) before the "Error" box
// says what happened and lists what was undone. Apache restarts last, so a
// site that did not finish was never served.
//
// Threads: the command runs on the GUI thread and returns once the steps
// have started; the thread steps (velBackgroundTaskThread) run their Entry
// on a thread of their own and report only through the task events. The
// site manager and the service controller are the command targets of
// settings/commands.h.
#pragma once

#include "bg/bg_worker.h"
#include "settings/commands.h"
#include "sites/site_import_info.h"

#include <wx/stream.h>
#include <wx/string.h>

class velConsoleCmdBgWorker;
class wxWindow;

class velSiteImportCommand : public velICommand {
public:
    // `parent` is the window the wait display and the error box belong to
    // (the settings dialog); it receives velBGWorkDoneEvent with id 0.
    velSiteImportCommand(const velImportSiteInfo& info, wxWindow* parent);

    // Registers the site and starts the background steps; true unless it
    // raises. A dump that cannot be opened raises before anything changed.
    bool Execute() override;

    // Opens a dump for reading: ".gz" decompressed (zlib or gzip data, every
    // member of a file of several), ".sql" as it is; the extension is
    // compared case-sensitively. The caller owns the stream. Raises
    // CCException "Unsupported file type - '.<ext>'" or "Cannot read - '<path>'".
    static wxInputStream* CreateDbDumpStream(const wxString& path);

    // The step that loads the dump `dumpPath` into `dbName` with the MySQL
    // client at `clientPath` over TCP on `port` as `user`. A non-empty
    // password reaches the client in an options file that only this user
    // may read, removed when the step ends; never on the command line. A
    // dump that cannot be read to its end fails the step naming the file.
    // The caller owns the step. Raises as CreateDbDumpStream does, and
    // CCException when the options file cannot be written.
    static velConsoleCmdBgWorker* CreateDbLoadStep(const wxString& clientPath, int port, const wxString& user,
                                                   const wxString& password, const wxString& dbName,
                                                   const wxString& dumpPath);

private:
    velImportSiteInfo m_info;
    wxWindow* m_parent;
};

// Restarts Apache through the service controller (starting it when it is
// stopped): "Restarting Apache...". Fails with "Apache failed to restart"
// when the controller is busy, or with the controller's error.
class velApacheRestartBgWorker : public velBackgroundTaskThread {
public:
    explicit velApacheRestartBgWorker(int apachePort) : m_apachePort(apachePort) {}

protected:
    wxThread::ExitCode Entry() override;

private:
    int m_apachePort; // kept for the record; the restart needs no port
};

// Copies a folder tree: "Copying files...". A missing source gives an empty
// destination folder: a fresh checkout of a codebase has no files folder.
class velCopyFolderBgWorker : public velBackgroundTaskThread {
public:
    velCopyFolderBgWorker(const wxString& source, const wxString& destination)
        : m_source(source), m_destination(destination)
    {
    }

protected:
    wxThread::ExitCode Entry() override;

private:
    wxString m_source;
    wxString m_destination;
};

// Lets the web server write the new site's files (the site manager's
// FixSitePermissions on {codebase}/sites/{host}).
class velCodebasePermFixer : public velBackgroundTaskThread {
public:
    velCodebasePermFixer(const wxString& codebasePath, const wxString& host)
        : m_codebasePath(codebasePath), m_host(host)
    {
    }

protected:
    wxThread::ExitCode Entry() override;

private:
    wxString m_codebasePath;
    wxString m_host;
};

// Opens the site in the browser (at its installer while its database is
// empty). Its failure is shown by the worker, on the GUI thread.
class velOpenMySiteTask : public velBackgroundTaskThread {
public:
    explicit velOpenMySiteTask(const wxString& host) : m_host(host) {}

protected:
    wxThread::ExitCode Entry() override;

private:
    wxString m_host;
};
