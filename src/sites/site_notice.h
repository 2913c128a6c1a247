// What a site operation has to tell the user besides its errors (for
// example the hosts-file line to add by hand). The GUI fills this interface
// and shows the text; without one the text only goes to the log.
#pragma once

#include <wx/string.h>

class velSiteNoticeSink {
public:
    virtual ~velSiteNoticeSink() = default;
    // Called on the thread of the site operation (the GUI thread), once per
    // notice, before the operation returns.
    virtual void OnSiteNotice(const wxString& text) = 0;
};
