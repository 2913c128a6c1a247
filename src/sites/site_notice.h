// What a site operation has to tell the user besides its errors (for
// example the hosts-file line to add by hand), and how it waits for the
// administrator. The GUI fills this interface and shows the text; without
// one the text only goes to the log.
#pragma once

#include <wx/string.h>

#include <functional>

class velSiteNoticeSink {
public:
    virtual ~velSiteNoticeSink() = default;
    // Called on the thread of the site operation (the GUI thread), once per
    // notice, before the operation returns.
    virtual void OnSiteNotice(const wxString& text) = 0;
    // Runs `work`, which waits for the administrator's password (a dialog of
    // another process), and returns once it has ended. Called on the thread
    // of the site operation; `work` may run on any thread. The GUI runs it on
    // a thread of its own behind its wait window showing `message`, so that
    // the windows keep painting. Default: right here.
    virtual void RunWhileWaiting(const wxString& message, const std::function<void()>& work)
    {
        (void)message;
        work();
    }
};
