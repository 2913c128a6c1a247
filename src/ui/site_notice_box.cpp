#include "ui/site_notice_box.h"

#include "bg/bg_worker.h"
#include "core/log_file.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <thread>

namespace {

// The window the user works in: the innermost modal dialog, else the main window.
wxWindow* WaitParent()
{
    wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal() && dialog->IsShown() && !dialog->IsBeingDeleted())
            parent = dialog;
    }
    return parent;
}

} // namespace

void CCSiteNoticeBox::OnSiteNotice(const wxString& text)
{
    velBgMessageBox(text, "Information", wxOK | wxICON_INFORMATION, nullptr);
}

void CCSiteNoticeBox::RunWhileWaiting(const wxString& message, const std::function<void()>& work)
{
    velBgWorkWaitDlg wait(WaitParent(), message);
    // The end is queued to the dialog, so it arrives inside its modal loop
    // even when the work is over before that loop has started.
    std::thread worker([&wait, &work] {
        {
            velLogThreadScope log;
            work();
        }
        wait.CallAfter([&wait] { wait.EndModal(wxID_OK); });
    });
    wait.ShowModal();
    worker.join();
}
