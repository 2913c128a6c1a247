// CCUtil: the resource table compiled into the program and its pictures.
#include "core/common.h"
#include "core/exceptions.h"
#include "core/resources.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <memory>

namespace CCUtil {

wxInputStream* FindResource(const wxString& name)
{
    for (size_t i = 0; i < velResourceCount; ++i) {
        const velResourceEntry& entry = velResourceTable[i];
        if (name == entry.name)
            return new wxMemoryInputStream(entry.bytes, entry.size);
    }
    return nullptr;
}

} // namespace CCUtil
