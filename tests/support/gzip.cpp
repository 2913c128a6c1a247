/*
 * Compresses a string in memory; the inner scope destroys the zlib stream, flushing its tail
 * before the copy.
 */
#include "support/gzip.h"

#include <wx/mstream.h>
#include <wx/zstream.h>

std::string Gzip(const std::string& bytes)
{
    wxMemoryOutputStream memory;
    {
        wxZlibOutputStream zip(memory, -1, wxZLIB_GZIP);
        zip.Write(bytes.data(), bytes.size());
    }
    std::string gz(memory.GetLength(), '\0');
    memory.CopyTo(&gz[0], gz.size());
    return gz;
}
