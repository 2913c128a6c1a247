#include "ui/site_commands.h"

#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "settings/apache_restarter.h"
#include "sites/site_events.h"
#include "svc/svcctl.h"
#include "ui/site_dlg.h"

#include <wx/log.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace {

bool IsApacheRunning(velSvcController* svcController)
{
    return svcController && svcController->GetStatus(SVC_ID_APACHE) == SVC_STATUS_RUNNING;
}

// Starts the restart thread; true once it runs. A thread that cannot be
// started is reported like a refused restart would be.
bool StartApacheRestart(velSvcController* svcController, wxWindow* sitesPage, int origin)
{
    const int port = velConfig::Inst()->GetDynamic().services.apachePort;
    auto* thread = new velApacheRestarter(svcController, sitesPage ? sitesPage->GetEventHandler() : nullptr,
                                          port, origin);
    if (!velApacheRestarter::Launch(thread))
        CC_THROW(CCException, "StartApacheRestart",
                 "Apache failed to restart\nThe restart thread could not be started.");
    return true;
}

velSiteManager* Manager(velSiteManager* siteManager)
{
    return siteManager ? siteManager : velGetCommandSiteManager();
}

} // namespace

velCreateSiteCommand::velCreateSiteCommand(velSiteManager* siteManager, velSvcController* svcController,
                                           wxWindow* sitesPage)
    : velSiteMgrCommand(siteManager), m_svcController(svcController), m_sitesPage(sitesPage)
{
}

bool velCreateSiteCommand::Execute()
{
    m_restartStarted = false;
    m_accepted = false;
    velSiteManager* mgr = Manager(m_siteManager);
    // Without Apache the installer cannot reach the new site: it would stay
    // half made. Refused before anything is asked or made.
    if (!IsApacheRunning(m_svcController))
        CC_THROW(CCException, "velCreateSiteCommand::Execute",
                 "Apache is not running: start the stack to create a site.\n"
                 "Nothing was created. Press Start in the panel's window, then create the site again.");
    velSiteInfo si;
    velSiteWInfo swi;
    mgr->GetLatestCreatedSiteWInfo(&swi);
    // The stored hash is carried over, never shown.
    const wxString keptHash = swi.password;
    swi.password.clear();
    swi.custom = false;

    {
        velSiteDlg dlg(m_sitesPage, &si, &swi, true, mgr);
        if (dlg.ShowModal() != wxID_OK)
            return true;
    }
    if (!swi.custom)
        swi.password = keptHash;
    m_si = si;
    m_swi = swi;
    m_accepted = true;

    mgr->CreateSite(si);
    if (IsApacheRunning(m_svcController))
        m_restartStarted = StartApacheRestart(m_svcController, m_sitesPage, velSITE_OP_CREATE);
    return true;
}

velEditSiteCommand::velEditSiteCommand(const wxString& host, velSiteManager* siteManager,
                                       velSvcController* svcController, wxWindow* sitesPage)
    : velSiteMgrCommand(siteManager), m_host(host), m_svcController(svcController), m_sitesPage(sitesPage)
{
}

bool velEditSiteCommand::Execute()
{
    m_restartStarted = false;
    velSiteManager* mgr = Manager(m_siteManager);
    velSiteInfo oldSi;
    mgr->GetSiteByHost(m_host, &oldSi);
    if (oldSi.host == velDEFAULT_SITE_HOST) {
        wxLogWarning("The default site cannot be edited");
        return true;
    }

    velSiteInfo si = oldSi;
    {
        velSiteDlg dlg(m_sitesPage, &si, nullptr, false, mgr);
        if (dlg.ShowModal() != wxID_OK)
            return true;
    }
    const bool changed = si.host != oldSi.host || si.urlPath != oldSi.urlPath;
    m_host = mgr->EditSite(oldSi.host, si.host, si.urlPath);
    if (changed && IsApacheRunning(m_svcController))
        m_restartStarted = StartApacheRestart(m_svcController, m_sitesPage, velSITE_OP_EDIT);
    return true;
}

velDeleteSiteCommand::velDeleteSiteCommand(const wxString& host, velSiteManager* siteManager,
                                           velSvcController* svcController, wxWindow* sitesPage)
    : velSiteMgrCommand(siteManager), m_host(host), m_svcController(svcController), m_sitesPage(sitesPage)
{
}

bool velDeleteSiteCommand::Execute()
{
    m_restartStarted = false;
    velSiteManager* mgr = Manager(m_siteManager);
    {
        wxBusyCursor busy; // the database is dumped first
        if (mgr->GetTrashDir().empty())
            mgr->DeleteSite(m_host);
        else
            mgr->DeleteSiteToTrash(m_host);
    }
    // Apache keeps serving a removed virtual host until it reloads.
    if (IsApacheRunning(m_svcController))
        m_restartStarted = StartApacheRestart(m_svcController, m_sitesPage, velSITE_OP_EDIT);
    return true;
}

velRestoreSiteCommand::velRestoreSiteCommand(const wxString& entryName, velSiteManager* siteManager,
                                             velSvcController* svcController, wxWindow* sitesPage)
    : velSiteMgrCommand(siteManager), m_entryName(entryName), m_svcController(svcController),
      m_sitesPage(sitesPage)
{
}

bool velRestoreSiteCommand::Execute()
{
    m_restartStarted = false;
    {
        wxBusyCursor busy; // the database is loaded again
        m_host = Manager(m_siteManager)->RestoreSite(m_entryName).host;
    }
    if (IsApacheRunning(m_svcController))
        m_restartStarted = StartApacheRestart(m_svcController, m_sitesPage, velSITE_OP_EDIT);
    return true;
}
