#include "settings/apache_restarter.h"

#include "core/exceptions.h"
#include "sites/site_events.h"
#include "svc/svcctl.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include <memory>

velApacheRestarter::velApacheRestarter(velSvcController* svcController, wxEvtHandler* handler, int apachePort,
                                       int origin)
    : wxThread(wxTHREAD_DETACHED), m_svcController(svcController),
      m_handler(new wxWeakRef<wxEvtHandler>(handler)), m_apachePort(apachePort), m_origin(origin)
{
}

// Only reached with the reference still here when the thread never ran, and
// then on the thread that built it.
velApacheRestarter::~velApacheRestarter()
{
    delete m_handler;
}

bool velApacheRestarter::Launch(velApacheRestarter* thread)
{
    thread->m_reserved = thread->m_svcController && thread->m_svcController->ReserveRestart();
    if (thread->Run() == wxTHREAD_NO_ERROR)
        return true;
    if (thread->m_reserved)
        thread->m_svcController->ReleaseRestart();
    delete thread;
    return false;
}

wxThread::ExitCode velApacheRestarter::Entry()
{
    try {
        if (m_svcController && m_svcController->Restart(SVC_ID_APACHE, m_reserved))
            Post(velSITE_EVT_APACHE_RESTARTED, wxString());
        else
            Post(velSITE_EVT_FAILED, "Apache failed to restart");
    } catch (const CCExceptionBase& e) {
        // The exception has logged its details; the page shows the message.
        Post(velSITE_EVT_FAILED, e.GetMessage());
    } catch (const std::exception& e) {
        Post(velSITE_EVT_FAILED, wxString::FromUTF8(e.what()));
    }
    return 0;
}

void velApacheRestarter::Post(int code, const wxString& message)
{
    const velSiteManagerEvent event(code, message.Clone(), m_origin);
    // The weak reference is read and destroyed on the GUI thread only: this
    // thread hands it over with the call and keeps nothing of it.
    wxWeakRef<wxEvtHandler>* handler = m_handler;
    m_handler = nullptr;
    if (!wxTheApp) {
        wxLogError("Apache restart: no application to report to");
        return;
    }
    wxTheApp->CallAfter([handler, event]() {
        std::unique_ptr<wxWeakRef<wxEvtHandler>> owned(handler);
        if (wxEvtHandler* target = owned->get()) {
            velSiteManagerEvent copy(event);
            target->ProcessEvent(copy);
        }
    });
}
