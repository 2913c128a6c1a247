/*
 * Carries out the panel's user actions: opening a site in the browser, and starting or stopping
 * Apache and MySQL at start-up, on quit and from the button. The commands get the site manager and
 * the service controller from two shared pointers, which must be set before a command that needs
 * them runs. The service actions read both servers' status, let a pure function turn the two
 * answers into one service id, and pass that id to the controller in a single request. Failures
 * travel as exceptions up to the runner, or to whoever called Execute directly.
 */
#include "settings/commands.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "sites/site_mgr.h"
#include "svc/svcctl.h"

#include <wx/msgdlg.h>

#include <atomic>

namespace {

// Atomic because a command on a background thread may read a pointer while another thread sets or
// clears it. This covers the pointer only: the object must outlive the commands still using it.
std::atomic<velSiteManager*> g_siteManager{nullptr};
std::atomic<velSvcController*> g_svcController{nullptr};

} // namespace

// ---- runner ------------------------------------------------------

bool velRunCommand(velICommand& command)
{
    try {
        return command.Execute();
    } catch (const CCException& e) {
        velBgMessageBox(e.GetMessage(), "Error", wxOK | wxICON_ERROR, nullptr);
    } catch (...) {
        velBgMessageBox("Unknown exeption caught", "Error", wxOK | wxICON_ERROR, nullptr);
    }
    return false;
}

// ---- targets ---------------------------------------------------------------------

void velSetCommandTargets(velSiteManager* siteManager, velSvcController* svcController)
{
    g_siteManager.store(siteManager);
    g_svcController.store(svcController);
}

velSiteManager* velGetCommandSiteManager()
{
    return g_siteManager.load();
}

velSvcController* velGetCommandSvcController()
{
    return g_svcController.load();
}

velSiteManager* velRequireCommandSiteManager(const wxChar* function)
{
    // Read once into a local, so the pointer tested is the pointer returned even if the target is
    // cleared in between.
    velSiteManager* mgr = velGetCommandSiteManager();
    if (!mgr)
        throw CCException(wxS(__FILE__), __LINE__, function, "The site manager is not available");
    return mgr;
}

velSvcController* velRequireCommandSvcController(const wxChar* function)
{
    velSvcController* ctl = velGetCommandSvcController();
    if (!ctl)
        throw CCException(wxS(__FILE__), __LINE__, function, "The service controller is not available");
    return ctl;
}

// ---- open a site -------------------------------------------------------------------

wxString velMakeSiteUrl(const wxString& host, int port, const wxString& urlPath, bool needsInstaller)
{
    wxString url = wxString::Format("http://%s:%d/%s", host, port, urlPath);
    if (needsInstaller) {
        if (!url.EndsWith("/"))
            url += "/";
        url += "install.php";
    }
    return url;
}

bool velOpenMySiteCommand::Execute()
{
    velSiteManager* mgr = velRequireCommandSiteManager(wxS("velOpenMySiteCommand::Execute"));
    const int port = velConfig::Inst()->GetDynamic().services.apachePort;
    const wxString host = m_siteHost.empty() ? mgr->GetCurrentSite() : m_siteHost;

    velSiteInfo site;
    // Comes before the browser call, so an unknown host ends the command by exception with nothing
    // opened.
    mgr->GetSiteByHost(host, &site);
    CCUtil::OpenURL(velMakeSiteUrl(host, port, site.urlPath, mgr->IsSiteDbEmpty(host)));
    return true;
}

// ---- start-up and quit -------------------------------------------------------------

int velStartupServiceId(bool apacheRunning, bool mysqlRunning)
{
    if (!apacheRunning && !mysqlRunning)
        return SVC_ID_ALL;
    if (!apacheRunning)
        return SVC_ID_APACHE;
    if (!mysqlRunning)
        return SVC_ID_MYSQL;
    return SVC_ID_NONE;
}

// Not the complement of velStartupServiceId: with only Apache running, this answers SVC_ID_APACHE
// and the other SVC_ID_MYSQL.
int velQuitServiceId(bool apacheRunning, bool mysqlRunning)
{
    if (apacheRunning && mysqlRunning)
        return SVC_ID_ALL;
    if (apacheRunning)
        return SVC_ID_APACHE;
    if (mysqlRunning)
        return SVC_ID_MYSQL;
    return SVC_ID_NONE;
}

bool velStartServicesOnPanelStartupAction::Execute()
{
    const velCfgBlockStartup& startup = velConfig::Inst()->GetDynamic().startup;
    if (startup.startStackOnPanelStart) {
        velSvcController* ctl = velRequireCommandSvcController(wxS("velStartServicesOnPanelStartupAction::Execute"));
        // Any status other than SVC_STATUS_RUNNING counts as not running, so such a service is
        // included in the start.
        const bool apacheRunning = ctl->GetStatus(SVC_ID_APACHE) == SVC_STATUS_RUNNING;
        const bool mysqlRunning = ctl->GetStatus(SVC_ID_MYSQL) == SVC_STATUS_RUNNING;
        // A refused request (busy controller) is logged by the controller.
        ctl->Start(velStartupServiceId(apacheRunning, mysqlRunning));
    }
    // Reached even when the start was refused, but not when the controller is missing, since that
    // exception has already left the method.
    if (startup.openSiteOnStartup) {
        // Not through the runner: a failure is this command's failure.
        velOpenMySiteCommand openSite;
        openSite.Execute();
    }
    return true;
}

bool velStopServicesOnPanelQuit::Execute()
{
    // Cleared first, so that asking again with the same object never reports the stop of an
    // earlier call.
    m_stopRequested = false;
    if (!velConfig::Inst()->GetDynamic().startup.stopStackOnPanelQuit)
        return false;
    velSvcController* ctl = velRequireCommandSvcController(wxS("velStopServicesOnPanelQuit::Execute"));
    // A stop now would be refused as busy and leave running what the
    // operation under way starts: wait for it, then stop what runs.
    if (!ctl->IsIdle())
        return true;
    const bool apacheRunning = ctl->GetStatus(SVC_ID_APACHE) == SVC_STATUS_RUNNING;
    const bool mysqlRunning = ctl->GetStatus(SVC_ID_MYSQL) == SVC_STATUS_RUNNING;
    const int id = velQuitServiceId(apacheRunning, mysqlRunning);
    if (id == SVC_ID_NONE)
        return false;
    // Refused only when another thread made the controller busy in between:
    // then that operation is waited for as well.
    m_stopRequested = ctl->Stop(id);
    // True even if the stop was refused; StopRequested tells the two cases apart.
    return true;
}

bool velStartStopServicesCommand::Execute()
{
    velSvcController* ctl = velRequireCommandSvcController(wxS("velStartStopServicesCommand::Execute"));
    const bool apacheRunning = ctl->GetStatus(SVC_ID_APACHE) == SVC_STATUS_RUNNING;
    const bool mysqlRunning = ctl->GetStatus(SVC_ID_MYSQL) == SVC_STATUS_RUNNING;
    const int id = m_start ? velStartupServiceId(apacheRunning, mysqlRunning)
                           : velQuitServiceId(apacheRunning, mysqlRunning);
    // Reached when both services run on a start, or neither on a stop.
    if (id == SVC_ID_NONE)
        return ctl->RefreshStatus(SVC_ID_ALL);
    return m_start ? ctl->Start(id) : ctl->Stop(id);
}
