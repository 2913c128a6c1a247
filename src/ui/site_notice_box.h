// Shows what a site operation has to tell the user (site_notice.h) in an
// information box, and runs what waits for the administrator's password on
// a thread of its own behind the "Please wait" window. GUI thread only; the
// box has no parent, like the error boxes, and goes through the replaceable
// message box of bg_worker.h.
#pragma once

#include "sites/site_notice.h"

class CCSiteNoticeBox : public velSiteNoticeSink {
public:
    void OnSiteNotice(const wxString& text) override;
    // The wait window is modal over the dialog the user works in: the
    // windows repaint, and nothing else can be started until `work` is over.
    void RunWhileWaiting(const wxString& message, const std::function<void()>& work) override;
};
