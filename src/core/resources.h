// The embedded resource table, generated at build time from res/ (see
// cmake/embed_resources.cmake). Searched by CCUtil::FindResource.
#pragma once

#include <cstddef>
#include <wx/chartype.h>

struct velResourceEntry {
    const wchar_t* name;
    size_t size;
    const unsigned char* bytes;
};

extern const velResourceEntry velResourceTable[];
extern const size_t velResourceCount;
