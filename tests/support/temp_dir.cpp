/*
 * Makes a uniquely named folder, offers helpers that write and read files under it, and deletes
 * the whole tree in the destructor, where errors are ignored.
 */
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <wx/filename.h>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    // TestStack::TearDownRunStack() recognises such folders by the "velora-test-" prefix; change
    // both together.
    std::string pattern = (fs::temp_directory_path() / "velora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = wxString::FromUTF8(pattern);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path.utf8_string(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions would be set on a link's target, possibly outside this folder. Folders get
        // their bits before increment() steps into them.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path.utf8_string(), ec);
}

wxString TempDir::operator/(const wxString& relative) const
{
    return m_path + wxFILE_SEP_PATH + relative;
}

wxString TempDir::WriteFile(const wxString& relative, const std::string& bytes) const
{
    const wxString path = *this / relative;
    fs::create_directories(fs::path(path.utf8_string()).parent_path());
    std::ofstream out(path.utf8_string(), std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

std::string TempDir::ReadFile(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}
