/*
 * Moves a site change on by one step for each event. StartCreate or StartChange sets m_state to
 * WAITING; Handle then goes by the event's code, and for a restart also by its origin, to start
 * the next step or to end. The account StartCreate stores in m_info serves both the installer and
 * the later password step, so it has to stay unchanged between the two events.
 */
#include "sites/site_sequence.h"

#include "core/exceptions.h"
#include "sites/site_events.h"

void velSiteChangeSequence::StartCreate(const velSiteWInfo& info)
{
    m_info = info;
    m_state = WAITING;
    m_message.clear();
}

void velSiteChangeSequence::StartChange()
{
    // Drops the account of an earlier creation, and its password hash with it.
    m_info = velSiteWInfo();
    m_state = WAITING;
    m_message.clear();
}

velSiteChangeSequence::State velSiteChangeSequence::Fail(const wxString& message)
{
    m_message = message;
    m_state = FAILED;
    return m_state;
}

velSiteChangeSequence::State velSiteChangeSequence::Handle(const velSiteManagerEvent& event,
                                                           wxEvtHandler* handler)
{
    try {
        switch (event.GetCode()) {
        case velSITE_EVT_APACHE_RESTARTED:
            if (event.GetOrigin() == velSITE_OP_CREATE) {
                // Waits on: the installer reports to the handler.
                m_mgr->RunWebInstaller(m_info, handler);
                m_state = WAITING;
            } else {
                m_state = DONE;
            }
            break;
        case velSITE_EVT_INSTALLED:
            // Without custom details the new administrator gets the latest
            // created site's password: the hash the command carried over.
            if (!m_info.custom)
                m_mgr->SetUserPassword(m_info.host, 1, m_info.password, true);
            m_mgr->SetLatestCreatedSite(m_info.host);
            m_state = DONE;
            break;
        case velSITE_EVT_FAILED:
        default:
            return Fail(event.GetMessage());
        }
    } catch (const CCException& e) {
        return Fail(e.GetMessage());
    }
    return m_state;
}
