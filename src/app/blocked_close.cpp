#include "app/blocked_close.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include <glib-object.h>

// The emission hook sees every "delete-event" (the desktop's close request)
// before any handler of the window, including the one that drops it.
struct velBlockedCloseHook {
    static gboolean OnDeleteEvent(GSignalInvocationHint*, guint count, const GValue* params, gpointer data)
    {
        if (count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]))
            static_cast<velBlockedCloseWatch*>(data)->OnCloseRequest(g_value_get_object(&params[0]));
        return TRUE; // stay installed
    }
};

velBlockedCloseWatch::velBlockedCloseWatch(wxTopLevelWindow* window, std::function<void()> onBlocked)
    : m_window(window), m_onBlocked(std::move(onBlocked))
{
    const GType widgetType = g_type_from_name("GtkWidget");
    m_signal = widgetType ? g_signal_lookup("delete-event", widgetType) : 0;
    if (m_signal)
        m_hook = g_signal_add_emission_hook(m_signal, 0, &velBlockedCloseHook::OnDeleteEvent, this, nullptr);
}

velBlockedCloseWatch::~velBlockedCloseWatch()
{
    if (m_hook)
        g_signal_remove_emission_hook(m_signal, m_hook);
}

bool velBlockedCloseWatch::IsBlocked() const
{
    if (!m_window)
        return false;
    if (!m_window->IsEnabled())
        return true;
    for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(top, wxDialog);
        if (dialog && dialog != m_window && dialog->IsModal())
            return true;
    }
    return false;
}

void velBlockedCloseWatch::OnCloseRequest(void* widget)
{
    if (!m_window || widget != static_cast<void*>(m_window->GetHandle()) || !IsBlocked())
        return;
    // Not from inside the toolkit's signal: the answer may open a box.
    wxTheApp->CallAfter(m_onBlocked);
}
