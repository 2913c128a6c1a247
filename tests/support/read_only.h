// Makes a file or a folder one this process may not change, for as long as
// the object lives, whoever the tests run as: root, whom permissions do not
// stop, gets the file system's immutable flag (as "chattr +i" sets it);
// anyone else the write bits taken away. A folder locked so keeps its
// files' contents writable (root) or lets its owner's files be written
// (others): only its entries cannot change.
#pragma once

#include <wx/string.h>

class ReadOnlyPath {
public:
    explicit ReadOnlyPath(const wxString& path);
    ~ReadOnlyPath(); // gives the path its flags or mode back
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // False when the path could not be made read-only here.
    bool IsLocked() const { return m_locked; }

private:
    wxString m_path;
    bool m_locked = false;
    bool m_immutable = false; // else: the mode was changed
    int m_mode = 0;
};
