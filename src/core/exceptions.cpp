#include "core/exceptions.h"

#include <wx/log.h>

CCException::CCException(const wxChar* file, int line, const wxChar* function, const wxString& message)
    : CCExceptionBase(message), m_file(file), m_line(line), m_function(function)
{
    // "%s" keeps a "%" inside the message from being taken as a format.
    wxLogError("%s", wxString("Exception: ") + GetDetails());
}

wxString CCException::GetDetails() const
{
    return wxString::Format("[%s:%d %s] %s", m_file, m_line, m_function, m_message);
}
