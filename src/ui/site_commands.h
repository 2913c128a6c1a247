// The site commands the sites page runs through velRunCommand: creating a
// site (the site dialog, CreateSite, and the Apache restart when Apache
// runs), editing one (the site dialog in edit mode, EditSite, the restart)
// and deleting one.
//
// The outcome of a restart arrives later as velSiteManagerEvent at the page
// (velApacheRestarter); the page reads IsRestartStarted() to know whether to
// wait for it, and after a creation GetSiteWInfo() for the installer run.
//
// GUI thread only. The site manager, the controller and the page are not
// owned and must outlive the command.
#pragma once

#include "settings/commands.h"
#include "sites/site_mgr.h"

#include <wx/string.h>

class velSvcController;
class wxWindow;

class velSiteMgrCommand : public velICommand {
public:
    explicit velSiteMgrCommand(velSiteManager* siteManager) : m_siteManager(siteManager) {}

protected:
    velSiteManager* m_siteManager;
};

// Shows the new-site dialog parented to `sitesPage`, pre-filled with the
// latest created site's administrator; on OK creates the site and starts
// Apache's restart (events to the page's event handler), after which the
// page runs the installer. With Apache not running it refuses at once
// (CCException "Apache is not running: start the stack to create a site.").
// True also when the user cancels; the site manager's failures raise.
class velCreateSiteCommand : public velSiteMgrCommand {
public:
    velCreateSiteCommand(velSiteManager* siteManager, velSvcController* svcController, wxWindow* sitesPage);
    bool Execute() override;

    bool IsRestartStarted() const { return m_restartStarted; }
    // The new site's record, filled once the dialog ended with OK.
    const velSiteInfo& GetSiteInfo() const { return m_si; }
    // Without custom settings its password is the latest created site's
    // stored hash, which the page sets once the installer has run.
    const velSiteWInfo& GetSiteWInfo() const { return m_swi; }
    // Whether the dialog ended with OK (and the site was then created).
    bool WasAccepted() const { return m_accepted; }

private:
    velSvcController* m_svcController;
    wxWindow* m_sitesPage;
    velSiteInfo m_si;
    velSiteWInfo m_swi;
    bool m_restartStarted = false;
    bool m_accepted = false;
};

// Shows the edit dialog for the site `host`; on OK moves it to the new host
// and/or URL path (velSiteManager::EditSite, all or nothing) and, when
// either changed and Apache runs, starts the restart. The default site is
// never edited (nothing happens). True also when the user cancels.
class velEditSiteCommand : public velSiteMgrCommand {
public:
    velEditSiteCommand(const wxString& host, velSiteManager* siteManager, velSvcController* svcController,
                       wxWindow* sitesPage);
    bool Execute() override;

    bool IsRestartStarted() const { return m_restartStarted; }
    // The site's host: the one it was given, and after a successful edit
    // the host the site has now.
    const wxString& GetHost() const { return m_host; }

private:
    wxString m_host;
    velSvcController* m_svcController;
    wxWindow* m_sitesPage;
    bool m_restartStarted = false;
};

// Deletes the site `host` so that it can be restored (DeleteSiteToTrash;
// DeleteSite for a manager without a trash folder) and, when Apache runs,
// starts its restart (origin velSITE_OP_EDIT), so that the removed host
// stops answering. True.
class velDeleteSiteCommand : public velSiteMgrCommand {
public:
    velDeleteSiteCommand(const wxString& host, velSiteManager* siteManager,
                         velSvcController* svcController = nullptr, wxWindow* sitesPage = nullptr);
    bool Execute() override;

    bool IsRestartStarted() const { return m_restartStarted; }

private:
    wxString m_host;
    velSvcController* m_svcController;
    wxWindow* m_sitesPage;
    bool m_restartStarted = false;
};

// Brings the deleted site of trash entry `entryName` back (RestoreSite),
// then restarts a running Apache (origin velSITE_OP_EDIT) so that it serves
// the site again. True unless it raises.
class velRestoreSiteCommand : public velSiteMgrCommand {
public:
    velRestoreSiteCommand(const wxString& entryName, velSiteManager* siteManager, velSvcController* svcController,
                          wxWindow* sitesPage);
    bool Execute() override;

    bool IsRestartStarted() const { return m_restartStarted; }
    // The restored site's host, once Execute has returned true.
    const wxString& GetHost() const { return m_host; }

private:
    wxString m_entryName;
    velSvcController* m_svcController;
    wxWindow* m_sitesPage;
    bool m_restartStarted = false;
    wxString m_host;
};
