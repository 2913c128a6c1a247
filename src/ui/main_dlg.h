// CCFrame: the panel's only top-level window. A fixed-size, picture-painted
// window showing the two stack services with name, version and status light,
// the start/stop button (an animation while the service controller works),
// the sites list, "Go to my site", "Manage my database", "Settings..." and
// help. It is the service controller's event sink while it lives, and on close
// it stops the stack first when the start-up settings ask for that.
//
// GUI thread only. The controller and the site manager are not owned and must
// outlive the window.
#pragma once

#include <wx/animate.h>
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <thread>
#include <vector>

class wxButton;
class wxChoice;
class wxItemContainer;
class wxThreadEvent;
class wxSkinButton;
class velSiteManager;
class velSvcController;
class CCSvcInfoEvent;
class CCCtlStatusEvent;
class CCCtlErrorEvent;

// Fills `combo` (a wxChoice or a wxComboBox) with the hosts of the manager's
// sites in list order and keeps the selection: the item equal
// (case-insensitively) to the text selected before, else the first item.
// Also used by the logs page.
void FillSitesCombo(velSiteManager* mgr, wxItemContainer* combo);

class CCFrame : public wxFrame {
public:
    // Control ids of this window.
    enum {
        ID_START_STOP = wxID_HIGHEST, // 5999, the start and the stop button
        ID_GO_TO_SITE,                // 6000
        ID_MANAGE_DB,                 // 6001
        ID_SETTINGS,                  // 6002
        ID_SITES_COMBO,               // 6003
        ID_QUIT_POLL,                 // the timer of a close that waits
        ID_VERSION_READ               // a version probe's result
    };
    // Client data of the "More..." item of the sites list.
    static constexpr intptr_t MORE_ITEM_DATA = -3;

    // Takes the controller and the site manager that the application has
    // registered for the commands (velSetCommandTargets). Unlike the other
    // constructor it leaves the start-up action to RunStartupAction, so that
    // the application finishes its own start-up before anything starts.
    CCFrame();
    // Builds the window over the given controller and site manager. Reads
    // both services' status and runs the start-up action before it returns;
    // the services' versions are read on threads of their own once the window
    // is first painted, and painted when known (empty until then). The
    // caller shows the window.
    CCFrame(velSvcController* svcCtl, velSiteManager* siteMgr);
    // Waits for version probes still running.
    ~CCFrame() override;

    // Begins reading the system's font configuration and decoding the
    // pictures of the window on a helper thread, so that both are ready when
    // the window is built. Called just before the window is made: making the
    // frame keeps the GUI thread busy for long enough, and alone, so that the
    // helper has a processor of its own meanwhile.
    static void PrepareAhead();

    // Starts the services when the stack's settings say so (the start-up
    // action); for a window made by the constructor without arguments.
    void RunStartupAction();

    virtual void OnPaint(wxPaintEvent& event);

    // Draws the whole client area (background, names, versions, stack
    // version, note, lights) on `dc`; the paint handler draws through it.
    void Render(wxDC& dc);

    int GetSvcState(int svcId) const { return m_svcState[svcId]; }
    // Empty while the version is still being read.
    const wxString& GetSvcVersion(int svcId) const { return m_svcVersion[svcId]; }
    const wxString& GetNote() const { return m_note; }

    // Rebuilds the sites list, appends "More..." and selects the current site.
    void RefreshSitesCombo();

    // Whether a close is under way, waiting for the controller.
    bool IsQuitting() const { return m_quitting; }

private:
    void Build(velSvcController* svcCtl, velSiteManager* siteMgr, bool runStartupAction);
    void StartVersionProbes();
    // The window's own icon; the "on" light should the resource be missing.
    void SetWindowIcon();
    void InitServiceInfo();
    void CheckServicesInstalled();
    // The settings dialog on `page` (-1: the page it shows first).
    void ShowSettings(int page);
    void SelectCurrentSite();
    // [0] starting, [1] stopping.
    const wxAnimation& GetAnimation(int which);

    void OnStartStop(wxCommandEvent& event);
    void OnGoToMySite(wxCommandEvent& event);
    void OnManageDatabase(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnSitesComboSelect(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSvcInfo(CCSvcInfoEvent& event);
    void OnCtlStatus(CCCtlStatusEvent& event);
    void OnCtlError(CCCtlErrorEvent& event);
    void OnVersionRead(wxThreadEvent& event);
    void OnQuitPoll(wxTimerEvent& event);
    // When the environment variable VELORA_PANEL_STATE_FILE names a file,
    // the window writes what it shows there after every change (for soak
    // runs, which read the lights from the window's state, not its pixels):
    // "pid=", "apache=" and "mysql=" (the lights' status codes), "area="
    // (start, stop or animation), "busy=" (0 or 1) and "button=x,y,w,h" (the
    // start/stop button on the screen).
    void PublishState();

    wxString m_stateFile;
    wxString m_svcName[2];
    wxString m_svcVersion[2];
    bool m_versionProbesStarted = false;
    int m_svcState[2];
    wxString m_note;
    wxSkinButton* m_btnStart = nullptr;
    wxSkinButton* m_btnStop = nullptr;
    wxButton* m_btnGoToSite = nullptr;
    wxButton* m_btnManageDb = nullptr;
    wxButton* m_btnSettings = nullptr;
    wxAnimationCtrl* m_animCtrl = nullptr;
    wxChoice* m_sitesCombo = nullptr;
    wxAnimation m_animations[2]; // loaded on first use
    wxFont m_fontTitle;
    wxFont m_fontText;
    wxBitmap m_bgBitmap;
    wxBitmap m_indBitmaps[3];
    velSvcController* m_svcCtl = nullptr;
    velSiteManager* m_siteMgr = nullptr;
    bool m_quitting = false;
    bool m_quitStopRequested = false; // the stop of the close has been queued
    // While a close waits: looks for the controller's idle state, which a
    // synchronous restart on another thread does not announce.
    wxTimer m_quitPoll;

    // Joins its threads when it goes, also when the constructor fails; last
    // member, so the window is still whole for a probe that posts meanwhile.
    class ProbeThreads {
    public:
        ~ProbeThreads();
        void Add(std::thread thread) { m_threads.push_back(std::move(thread)); }

    private:
        std::vector<std::thread> m_threads;
    };
    ProbeThreads m_versionProbes;

    wxDECLARE_EVENT_TABLE();
};
