// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
#pragma once

#include <wx/string.h>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const wxString& Path() const { return m_path; }
    // Path of `relative` inside the folder.
    wxString operator/(const wxString& relative) const;

    // Writes bytes to `relative` (folders created as needed) and returns its path.
    wxString WriteFile(const wxString& relative, const std::string& bytes) const;
    static std::string ReadFile(const wxString& path);

private:
    wxString m_path;
};
