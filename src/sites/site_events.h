// velSiteManagerEvent: the outcome of work that finishes after a site
// command has returned (the Apache restart after a change, the installer
// run), delivered on the GUI thread to the sites page.
//
// Posted from any thread with wxQueueEvent / AddPendingEvent; the event is
// cloned. A plain wxEvent subclass with id 0 (wxNotifyEvent would need the
// GUI library); nothing vetoes it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

// Codes.
enum {
    velSITE_EVT_FAILED = 0,           // the message says what failed
    velSITE_EVT_INSTALLED = 1,        // the installer ran successfully
    velSITE_EVT_APACHE_RESTARTED = 2, // the restart after a site change succeeded
};

// Origins: which operation the restart followed. The installer driver
// always sends velSITE_OP_CREATE.
enum {
    velSITE_OP_CREATE = 0,
    velSITE_OP_EDIT = 1,
};

class velSiteManagerEvent;
wxDECLARE_EVENT(velEVT_SITE_MANAGER, velSiteManagerEvent);

class velSiteManagerEvent : public wxEvent {
public:
    explicit velSiteManagerEvent(int code = velSITE_EVT_FAILED, const wxString& message = wxString(),
                                 int origin = velSITE_OP_CREATE)
        : wxEvent(0, velEVT_SITE_MANAGER), m_code(code), m_message(message), m_origin(origin)
    {
    }
    // The message is copied deeply, so the clone may cross threads.
    velSiteManagerEvent(const velSiteManagerEvent& other)
        : wxEvent(other), m_code(other.m_code), m_message(other.m_message.Clone()), m_origin(other.m_origin)
    {
    }
    wxEvent* Clone() const override { return new velSiteManagerEvent(*this); }

    int GetCode() const { return m_code; }
    const wxString& GetMessage() const { return m_message; }
    int GetOrigin() const { return m_origin; }

private:
    int m_code;
    wxString m_message;
    int m_origin;
};

typedef void (wxEvtHandler::*velSiteManagerEventFunction)(velSiteManagerEvent&);
#define velSiteManagerEventHandler(func) wxEVENT_HANDLER_CAST(velSiteManagerEventFunction, func)
// Event table entry; the event always carries id 0.
#define EVT_VEL_SITE_MANAGER(func) wx__DECLARE_EVT0(velEVT_SITE_MANAGER, velSiteManagerEventHandler(func))
