// Shows what a site operation has to tell the user (site_notice.h) in an
// information box. GUI thread only; the box has no parent, like the error
// boxes, and goes through the replaceable message box of bg_worker.h.
#pragma once

#include "sites/site_notice.h"

class CCSiteNoticeBox : public velSiteNoticeSink {
public:
    void OnSiteNotice(const wxString& text) override;
};
