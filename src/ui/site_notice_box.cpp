#include "ui/site_notice_box.h"

#include "bg/bg_worker.h"

#include <wx/msgdlg.h>

void CCSiteNoticeBox::OnSiteNotice(const wxString& text)
{
    velBgMessageBox(text, "Information", wxOK | wxICON_INFORMATION, nullptr);
}
