#include "ui/main_dlg.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "cfg/cfg_watch.h"
#include "core/autoptr.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "core/log_file.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/common_gui.h"
#include "ui/settings_dlg.h"
#include "ui/skin/help_button.h"
#include "ui/skin/skin_button.h"

#include <wx/accel.h>
#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <fontconfig/fontconfig.h>

#include <cstdio>

namespace {

constexpr int LIGHT_OFF = 0;
constexpr int LIGHT_CHANGING = 1;
constexpr int LIGHT_ON = 2;

const wxPoint START_STOP_POS(348, 103);

// The sites list as tall as the text buttons, so that it fits between them.
constexpr int SITES_HEIGHT = 25;

// How often a close that waits for the controller looks whether it is idle.
constexpr int QUIT_POLL_MS = 250;

// The red note sits in the left column, above the footer line with the stack
// version: at its full length it is wider than the window in the fonts of a
// Linux desktop, and on one line at the bottom it would run over the version
// text and under the help button.
constexpr int NOTE_LEFT = 15;
constexpr int NOTE_WIDTH = 320;
constexpr int NOTE_BOTTOM = 303;

// Breaks `text` between words so that no line is wider than `width` in the
// DC's font; a single word wider than that keeps its own line.
wxString WrapWords(wxDC& dc, const wxString& text, int width)
{
    wxString wrapped, line;
    for (const wxString& word : wxSplit(text, ' ', '\0')) {
        const wxString candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc.GetTextExtent(candidate).GetWidth() > width) {
            wrapped << line << "\n";
            line = word;
        } else {
            line = candidate;
        }
    }
    return wrapped + line;
}

int LightFor(int status)
{
    if (status == SVC_STATUS_RUNNING)
        return LIGHT_ON;
    if (status == SVC_STATUS_STARTING || status == SVC_STATUS_STOPPING)
        return LIGHT_CHANGING;
    return LIGHT_OFF;
}

// The debugger channel of this platform is standard error, one line each.
void DebugOutput(const wxString& line)
{
    std::fputs(line.utf8_str().data(), stderr);
    std::fflush(stderr);
}

wxAnimation LoadAnimation(const wxString& name)
{
    velAutoPtr<wxInputStream> stream(CCUtil::FindResource(name));
    wxAnimation animation;
    animation.Load(*stream, wxANIMATION_TYPE_ANY);
    return animation;
}

wxSkinButton* MakeSkinButton(wxWindow* parent, const wxString& prefix)
{
    auto* button = new wxSkinButton(parent, CCFrame::ID_START_STOP, wxEmptyString, START_STOP_POS,
                                    wxDefaultSize, wxBORDER_NONE, "wxSkinButton");
    button->SetNormalImage(CCUtil::GetImage(prefix + "1.png"));
    button->SetPressedImage(CCUtil::GetImage(prefix + "2.png"));
    button->SetHoverImage(CCUtil::GetImage(prefix + "3.png"));
    button->SetDisabledImage(CCUtil::GetImage(prefix + "4.png"));
    button->SetSize(button->GetBestSize());
    return button;
}

} // namespace

void FillSitesCombo(velSiteManager* mgr, wxItemContainer* combo)
{
    const int selected = combo->GetSelection();
    const wxString remembered = selected == wxNOT_FOUND ? wxString() : combo->GetString(selected);
    combo->Clear();
    for (int i = 0; i < mgr->GetSiteCount(); ++i) {
        velSiteInfo site;
        mgr->GetSite(i, &site);
        combo->Append(site.host);
    }
    if (combo->IsEmpty())
        return;
    int index = remembered.empty() ? 0 : combo->FindString(remembered, false);
    combo->SetSelection(index == wxNOT_FOUND ? 0 : index);
}

wxBEGIN_EVENT_TABLE(CCFrame, wxFrame)
    EVT_PAINT(CCFrame::OnPaint)
    EVT_BUTTON(CCFrame::ID_START_STOP, CCFrame::OnStartStop)
    EVT_BUTTON(CCFrame::ID_GO_TO_SITE, CCFrame::OnGoToMySite)
    EVT_BUTTON(CCFrame::ID_MANAGE_DB, CCFrame::OnManageDatabase)
    EVT_BUTTON(CCFrame::ID_SETTINGS, CCFrame::OnSettings)
    EVT_BUTTON(wxID_HELP, CCFrame::OnHelp)
    EVT_MENU(wxID_HELP, CCFrame::OnHelp)
    EVT_CHOICE(CCFrame::ID_SITES_COMBO, CCFrame::OnSitesComboSelect)
    EVT_CLOSE(CCFrame::OnClose)
    EVT_SVC_INFO(CCFrame::OnSvcInfo)
    EVT_CTL_STATUS(CCFrame::OnCtlStatus)
    EVT_CTL_ERROR(CCFrame::OnCtlError)
    EVT_THREAD(CCFrame::ID_VERSION_READ, CCFrame::OnVersionRead)
    EVT_TIMER(CCFrame::ID_QUIT_POLL, CCFrame::OnQuitPoll)
wxEND_EVENT_TABLE()

CCFrame::CCFrame()
    : wxFrame(nullptr, wxID_ANY, "Velora Drupal Control Panel", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX, "frame")
{
    // The application registers its controller and site manager for the
    // commands once they exist; the window uses the same two.
    Build(velGetCommandSvcController(), velGetCommandSiteManager(), false);
}

CCFrame::CCFrame(velSvcController* svcCtl, velSiteManager* siteMgr)
    : wxFrame(nullptr, wxID_ANY, "Velora Drupal Control Panel", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX, "frame")
{
    Build(svcCtl, siteMgr, true);
}

CCFrame::~CCFrame()
{
    velCfgWatcher::RemoveListener(this);
    if (m_svcCtl)
        m_svcCtl->SetEventSink(nullptr);
}

CCFrame::ProbeThreads::~ProbeThreads()
{
    for (std::thread& thread : m_threads)
        thread.join();
}

void CCFrame::Build(velSvcController* svcCtl, velSiteManager* siteMgr, bool runStartupAction)
{
    m_svcState[0] = m_svcState[1] = SVC_STATUS_NOT_RUNNING;
    m_siteMgr = siteMgr;
    m_quitPoll.SetOwner(this, ID_QUIT_POLL);

    // The icon is for the desktop's task list, set once the window is up:
    // before, it made the toolkit set up its drawing on the X server ahead
    // of the window's first appearance.
    CallAfter(&CCFrame::SetWindowIcon);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    CCUtil::SetHelpAccelerator(this);

    // Made into bitmaps once: every change of a light repaints the window.
    m_bgBitmap = wxBitmap(CCUtil::GetImage("bg.png"));
    SetClientSize(m_bgBitmap.GetWidth(), m_bgBitmap.GetHeight());
    m_indBitmaps[LIGHT_OFF] = wxBitmap(CCUtil::GetImage("ind1.png"));
    m_indBitmaps[LIGHT_CHANGING] = wxBitmap(CCUtil::GetImage("ind2.png"));
    m_indBitmaps[LIGHT_ON] = wxBitmap(CCUtil::GetImage("ind3.png"));
    // Named rather than found by family: finding "Sans" for the family lists
    // every font of the system first.
    m_fontTitle = wxFont(wxFontInfo(13).Family(wxFONTFAMILY_SWISS).FaceName("Sans").Bold());
    m_fontText = wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS).FaceName("Sans"));

    m_btnStart = MakeSkinButton(this, "btn_start");
    m_btnStop = MakeSkinButton(this, "btn_stop");
    m_btnStop->Hide();
    m_animCtrl = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, START_STOP_POS, wxDefaultSize,
                                     wxBORDER_NONE, "animationctrl");
    m_animCtrl->Hide();
    m_btnGoToSite = new wxButton(this, ID_GO_TO_SITE, "Go to my site", wxPoint(354, 190), wxSize(153, 25), 0,
                                 wxDefaultValidator, "button");
    // A choice rather than a read-only combo box: the latter is an entry
    // underneath, which shows a text caret and stands taller than the room
    // between the two buttons around it.
    m_sitesCombo = new wxChoice(this, ID_SITES_COMBO, wxPoint(361, 218), wxSize(146, SITES_HEIGHT),
                                wxArrayString(), 0, wxDefaultValidator, "comboBox");
    m_btnManageDb = new wxButton(this, ID_MANAGE_DB, "Manage my database", wxPoint(354, 245), wxSize(153, 25),
                                 0, wxDefaultValidator, "button");
    m_btnSettings = new wxButton(this, ID_SETTINGS, "Settings...", wxPoint(354, 275), wxSize(153, 25), 0,
                                 wxDefaultValidator, "button");
    new velSettingsHelpButton(this, wxID_HELP, CCUtil::GetImage("help.png"), 5,
                              wxALIGN_RIGHT | wxALIGN_BOTTOM);

    RefreshSitesCombo();
    // Sites made, changed or deleted by velora-site show up at once.
    velCfgWatcher::AddListener(this);
    Bind(velEVT_CFG_CHANGED, [this](wxCommandEvent&) { RefreshSitesCombo(); });

    m_svcCtl = svcCtl;
    wxASSERT_MSG(m_svcCtl != 0, "m_svcCtl != 0");
    m_svcCtl->SetEventSink(GetEventHandler());

    wxGetEnv("VELORA_PANEL_STATE_FILE", &m_stateFile);
    InitServiceInfo();
    CheckServicesInstalled();
    // In the middle of the main screen, from what the toolkit knows already:
    // Centre() asks the X server for the desktop's work area, three round
    // trips that held the window back while the server caught up.
    const wxRect screen = wxDisplay().GetGeometry();
    SetPosition(screen.GetPosition() + (screen.GetSize() - GetSize()) / 2);
    // Once shown, the button has its place on the screen.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        CallAfter(&CCFrame::PublishState);
    });

    if (runStartupAction)
        RunStartupAction();
}

void CCFrame::SetWindowIcon()
{
    velAutoPtr<wxInputStream> iconStream(CCUtil::FindResource("cc.png"));
    const wxImage iconImage =
        iconStream.Get() ? wxImage(*iconStream, wxBITMAP_TYPE_PNG) : CCUtil::GetImage("ind3.png");
    if (iconImage.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(iconImage));
        SetIcon(icon);
    }
}

void CCFrame::PrepareAhead()
{
    // What Build and MakeSkinButton take, in their order.
    static const char* const names[] = {
        "bg.png",         "ind1.png",       "ind2.png",       "ind3.png",      "btn_start1.png",
        "btn_start2.png", "btn_start3.png", "btn_start4.png", "btn_stop1.png", "btn_stop2.png",
        "btn_stop3.png",  "btn_stop4.png",  "help.png"};
    wxArrayString list;
    for (const char* name : names)
        list.Add(name);
    // The window's first text needs the font configuration; read on the GUI
    // thread, it held the window back by a few milliseconds.
    CCUtil::PreloadImages(list, [] { FcInit(); });
}

void CCFrame::RunStartupAction()
{
    velStartServicesOnPanelStartupAction startup;
    velRunCommand(startup);
}

void CCFrame::StartVersionProbes()
{
    velConfig* config = velConfig::Inst();
    const velCfgBlockStatic& stack = config->GetStatic();
    const struct {
        int id;
        wxString exe, param, regex;
    } probes[2] = {
        {SVC_ID_APACHE, config->ResolveInstallPath(stack.apache.executablePath), stack.apache.versionParam,
         stack.apache.versionRegex},
        {SVC_ID_MYSQL, config->ResolveInstallPath(stack.mysql.executablePath), stack.mysql.versionParam,
         stack.mysql.versionRegex},
    };
    wxEvtHandler* const sink = GetEventHandler();
    for (const auto& probe : probes) {
        // Copies: the thread touches nothing of the window's.
        const int id = probe.id;
        const wxString exe = probe.exe, param = probe.param, regex = probe.regex;
        m_versionProbes.Add(std::thread([id, exe, param, regex, sink] {
            velLogThreadScope logScope;
            auto* read = new wxThreadEvent(wxEVT_THREAD, ID_VERSION_READ);
            read->SetInt(id);
            read->SetString(CCUtil::GetAppVersion(exe, param, regex));
            wxQueueEvent(sink, read);
        }));
    }
}

void CCFrame::InitServiceInfo()
{
    const velCfgBlockStatic& stack = velConfig::Inst()->GetStatic();
    m_svcName[SVC_ID_APACHE] = stack.apache.name;
    m_svcName[SVC_ID_MYSQL] = stack.mysql.name;

    // One direct query, so that the first picture of the window is right and
    // the start-up action finds the controller idle. A status that cannot be
    // read is unknown here; the install check reports why.
    for (int id = 0; id < 2; ++id) {
        try {
            m_svcState[id] = m_svcCtl->GetStatus(id);
        } catch (const CCException&) {
            m_svcState[id] = SVC_STATUS_NA;
        }
    }
    // The stop button only for a running Apache, as after an idle event.
    const bool running = m_svcState[SVC_ID_APACHE] == SVC_STATUS_RUNNING;
    m_btnStart->Show(!running);
    m_btnStop->Show(running);
}

void CCFrame::CheckServicesInstalled()
{
    const velCfgBlockStatic& stack = velConfig::Inst()->GetStatic();
    const wxString names[2] = {stack.apache.name, stack.mysql.name};
    const wxString services[2] = {stack.apache.winServiceName, stack.mysql.winServiceName};

    for (int i = 0; i < 2; ++i) {
        if (!WinUtil::CheckServiceAccess(services[i], WinUtil::SERVICE_ACCESS_QUERY))
            velBgMessageBox(names[i] + " is not properly installed. Service name: " + services[i], "Error",
                            wxOK | wxICON_ERROR, nullptr);
    }

    const uint32_t control = WinUtil::SERVICE_ACCESS_CONTROL;
    if (WinUtil::CheckServiceAccess(services[0], control) &&
        WinUtil::CheckServiceAccess(services[1], control))
        return;

    m_btnStart->Disable();
    m_btnStop->Disable();
    m_note = wxString::Format(
        "Note: Functionality is limited due to the servers are not installed or permission is denied.[%d]",
        WinUtil::GetLastServiceError());
}

void CCFrame::Render(wxDC& dc)
{
    dc.DrawBitmap(m_bgBitmap, 0, 0, true);

    dc.SetFont(m_fontTitle);
    dc.SetTextForeground(wxColour(0, 129, 198));
    dc.DrawText(m_svcName[0], 45, 160);
    dc.DrawText(m_svcName[1], 45, 225);

    dc.SetFont(m_fontText);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText("Version: " + m_svcVersion[0], 55, 180);
    dc.DrawText("Version: " + m_svcVersion[1], 55, 245);

    const int lineHeight = dc.GetTextExtent("1").GetHeight();
    dc.DrawText(velConfig::Inst()->GetStatic().common.vdVer, 5, GetClientSize().GetHeight() - lineHeight - 5);

    if (!m_note.empty()) {
        dc.SetTextForeground(wxColour(255, 0, 0));
        const wxString note = WrapWords(dc, m_note, NOTE_WIDTH);
        dc.DrawText(note, NOTE_LEFT, NOTE_BOTTOM - dc.GetMultiLineTextExtent(note).GetHeight());
    }

    dc.DrawBitmap(m_indBitmaps[LightFor(m_svcState[0])], 290, 155, false);
    dc.DrawBitmap(m_indBitmaps[LightFor(m_svcState[1])], 290, 220, false);
}

void CCFrame::OnPaint(wxPaintEvent&)
{
    {
        wxAutoBufferedPaintDC dc(this);
        Render(dc);
    }
    // The version programs start once the window is on the screen: run
    // earlier they take the processor from building and showing it, and
    // their answers are seen in a paint only.
    if (!m_versionProbesStarted) {
        m_versionProbesStarted = true;
        StartVersionProbes();
    }
}

void CCFrame::RefreshSitesCombo()
{
    FillSitesCombo(m_siteMgr, m_sitesCombo);
    m_sitesCombo->Append("More...", reinterpret_cast<void*>(MORE_ITEM_DATA));
    const int current = m_sitesCombo->FindString(m_siteMgr->GetCurrentSite(), false);
    if (current != wxNOT_FOUND)
        m_sitesCombo->SetSelection(current);
}

void CCFrame::SelectCurrentSite()
{
    const int current = m_sitesCombo->FindString(m_siteMgr->GetCurrentSite(), false);
    m_sitesCombo->SetSelection(current == wxNOT_FOUND ? 0 : current);
}

void CCFrame::ShowSettings(int page)
{
    CCShowSettingsCmd command(this, page);
    velRunCommand(command);
}

void CCFrame::OnStartStop(wxCommandEvent&)
{
    // Apache's status picks start or stop; each touches only the services
    // not yet in the wanted state. A busy controller refuses; the button is
    // hidden while it works anyway.
    velStartStopServicesCommand command(m_svcState[SVC_ID_APACHE] == SVC_STATUS_NOT_RUNNING);
    velRunCommand(command);
}

void CCFrame::OnGoToMySite(wxCommandEvent&)
{
    velOpenMySiteCommand command(wxEmptyString);
    velRunCommand(command);
}

void CCFrame::OnManageDatabase(wxCommandEvent&)
{
    velConfig* config = velConfig::Inst();
    CCUtil::OpenURL(wxString::Format("http://localhost:%d/%s",
                                     config->GetDynamic().services.apachePort.load(),
                                     config->GetStatic().common.phpmyadminDir));
}

void CCFrame::OnSettings(wxCommandEvent&)
{
    wxLogMessage("Open Settings dialog");
    ShowSettings(-1);
    RefreshSitesCombo();
}

void CCFrame::OnHelp(wxCommandEvent&)
{
    const wxString& page = velConfig::Inst()->GetStatic().help.mainPage;
    if (!page.empty())
        CCUtil::OpenURL(page);
}

void CCFrame::OnSitesComboSelect(wxCommandEvent&)
{
    wxASSERT_MSG(m_siteMgr != 0, "mgr != 0");
    const int selected = m_sitesCombo->GetSelection();
    if (selected != wxNOT_FOUND &&
        reinterpret_cast<intptr_t>(m_sitesCombo->GetClientData(selected)) == MORE_ITEM_DATA) {
        SelectCurrentSite();
        ShowSettings(4);
        RefreshSitesCombo();
    }
    // With no site in the list "More..." is all there is to select; it is not
    // a host and must never become the current site.
    const int now = m_sitesCombo->GetSelection();
    if (now == wxNOT_FOUND || reinterpret_cast<intptr_t>(m_sitesCombo->GetClientData(now)) == MORE_ITEM_DATA)
        return;
    m_siteMgr->SetCurrentSite(m_sitesCombo->GetString(now));
}

void CCFrame::OnClose(wxCloseEvent& event)
{
    if (m_quitting) {
        // A close is under way: it ends once the controller is idle and the
        // services that ran have been stopped.
        if (!m_svcCtl->IsIdle()) {
            event.Veto();
            return;
        }
        if (m_quitStopRequested) {
            m_quitPoll.Stop();
            event.Skip();
            return;
        }
        // The operation that was running at the first close has ended: now
        // stop what runs.
    }
    try {
        velStopServicesOnPanelQuit quit;
        if (velRunCommand(quit)) {
            // Stay open until the controller is idle; then close again.
            m_quitting = true;
            m_quitStopRequested = quit.StopRequested();
            if (!m_quitPoll.IsRunning())
                m_quitPoll.Start(QUIT_POLL_MS);
            if (event.CanVeto())
                event.Veto();
            return;
        }
    } catch (const CCException& e) {
        velBgMessageBox(e.GetMessage(), "Error", wxOK | wxICON_ERROR, nullptr);
    }
    m_quitPoll.Stop();
    event.Skip();
}

void CCFrame::OnQuitPoll(wxTimerEvent&)
{
    if (m_quitting && m_svcCtl->IsIdle())
        Close();
}

const wxAnimation& CCFrame::GetAnimation(int which)
{
    // Decoded when first shown rather than before the window appears.
    static const char* const names[2] = {"starting.gif", "stopping.gif"};
    if (!m_animations[which].IsOk())
        m_animations[which] = LoadAnimation(names[which]);
    return m_animations[which];
}

void CCFrame::OnSvcInfo(CCSvcInfoEvent& event)
{
    const CCSvcInfo info = event.GetInfo();
    if (info.svcId < 0 || info.svcId >= 2)
        return;
    m_svcState[info.svcId] = info.status;
    Refresh(true);
    if (m_svcCtl->IsIdle()) {
        const bool stopped = m_svcState[SVC_ID_APACHE] == SVC_STATUS_NOT_RUNNING;
        m_btnStart->Show(stopped);
        m_btnStop->Show(!stopped);
    }
    PublishState();
}

void CCFrame::PublishState()
{
    if (m_stateFile.empty())
        return;
    const bool animation = m_animCtrl->IsShown();
    const wxSkinButton* button = m_btnStop->IsShown() ? m_btnStop : m_btnStart;
    const wxRect rect = button->GetScreenRect();
    wxString text;
    text << "pid=" << wxGetProcessId() << "\n"
         << "apache=" << CCUtil::FourCCToString(uint32_t(m_svcState[SVC_ID_APACHE])).Strip() << "\n"
         << "mysql=" << CCUtil::FourCCToString(uint32_t(m_svcState[SVC_ID_MYSQL])).Strip() << "\n"
         << "area="
         << (animation              ? "animation"
             : m_btnStop->IsShown() ? "stop"
                                    : "start")
         << "\n"
         << "busy=" << (m_svcCtl->IsIdle() ? 0 : 1) << "\n"
         << wxString::Format("button=%d,%d,%d,%d\n", rect.x, rect.y, rect.width, rect.height);
    // Replaced whole, so that a reader never sees half of it.
    wxTempFile file(m_stateFile);
    if (!file.IsOpened() || !file.Write(text) || !file.Commit())
        wxLogWarning("Cannot write the window's state to %s", m_stateFile);
}

void CCFrame::OnCtlStatus(CCCtlStatusEvent& event)
{
    const bool idle = event.IsIdle();
    const bool running = m_svcState[SVC_ID_APACHE] == SVC_STATUS_RUNNING;
    if (!idle) {
        m_animCtrl->SetAnimation(GetAnimation(running ? 1 : 0));
        m_animCtrl->Show();
        m_animCtrl->Play();
        m_btnStart->Hide();
        m_btnStop->Hide();
    } else {
        m_animCtrl->Stop();
        m_animCtrl->Hide();
        (running ? m_btnStop : m_btnStart)->Show();
    }
    Refresh(false);
    m_btnSettings->Enable(idle);
    DebugOutput(wxString::Format("CtlInfo: %d\n", idle ? 1 : 0));
    PublishState();
    // Last: the close may destroy the window.
    if (m_quitting && idle)
        Close();
}

void CCFrame::OnCtlError(CCCtlErrorEvent& event)
{
    velBgMessageBox(event.GetMessage(), "Error", wxOK | wxICON_ERROR, nullptr);
    DebugOutput(wxString::Format("CtlErr: %s\n", event.GetMessage()));
}

void CCFrame::OnVersionRead(wxThreadEvent& event)
{
    const int id = event.GetInt();
    if (id < 0 || id >= 2)
        return;
    m_svcVersion[id] = event.GetString();
    Refresh(false);
}
