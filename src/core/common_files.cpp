// CCUtil: whole-file text I/O, replacement in files, folder copy and delete,
// the read-only state.
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Octal permission bits: 0200 is write for the owner, 0222 is write for owner, group and others.
const int OWNER_WRITE = 0200;
const int ANY_WRITE = 0222;

} // namespace

namespace CCUtil {

wxString GetFileContents(const wxString& path, const wxMBConv& conv)
{
    wxFile file;
    {
        wxLogNull quiet; // the exception below is the report
        // FileExists() is false for a folder, which the system could otherwise open for reading.
        if (!wxFileName::FileExists(path) || !file.Open(path, wxFile::read))
            CC_THROW(CCException, "CCUtil::GetFileContents", "Cannot read file - " + path);
    }
    const wxFileOffset length = file.Length();
    if (length < 0)
        CC_THROW(CCException, "CCUtil::GetFileContents", "Cannot read file - " + path);
    if (length == 0)
        return wxString();

    std::vector<char> bytes;
    try {
        bytes.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        CC_THROW(CCException, "CCUtil::GetFileContents", "Out of memory");
    }
    // A short read counts as a failure, so a file that shrank after Length() is not returned cut
    // off.
    if (file.Read(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        CC_THROW(CCException, "CCUtil::GetFileContents", "Cannot read file - " + path);

    // Conversion takes two passes: this one only measures, the second fills a buffer of that size.
    // Both get the byte count, because the bytes have no terminator.
    const size_t chars = conv.ToWChar(nullptr, 0, bytes.data(), bytes.size());
    if (chars == wxCONV_FAILED)
        CC_THROW(CCException, "CCUtil::GetFileContents", "Encoding error in - " + path);
    std::vector<wchar_t> wide;
    try {
        // One element more than measured, for the terminator set below: the three bytes "a=1" give
        // chars 3, a buffer of 4 and the NUL at wide[3].
        wide.resize(chars + 1, L'\0');
    } catch (const std::bad_alloc&) {
        CC_THROW(CCException, "CCUtil::GetFileContents", "Out of memory");
    }
    if (conv.ToWChar(wide.data(), chars, bytes.data(), bytes.size()) == wxCONV_FAILED)
        CC_THROW(CCException, "CCUtil::GetFileContents", "Encoding error in - " + path);
    wide[chars] = L'\0';
    return wxString(wide.data()); // a NUL in the data ends the text
}

void SetFileContents(const wxString& path, const wxString& text, const wxMBConv& conv)
{
    // Convert everything before the file is touched.
    wxCharBuffer bytes;
    size_t length = 0;
    if (!text.empty()) {
        // length receives the count of bytes, which can differ from the count of characters: "é"
        // is one character but two bytes in UTF-8.
        bytes = conv.cWC2MB(text.wc_str(), text.length(), &length);
        if (!bytes.data())
            CC_THROW(CCException, "CCUtil::SetFileContents", "conversion failed");
    }
    velFiles::FileError error;
    // Empty text skips the conversion and leaves the buffer null, so "" stands in for it and the
    // file becomes empty.
    if (!velFiles::ReplaceFileContents(path, length ? bytes.data() : "", length, error)) {
        wxLogInfo("%s", wxString::Format("Cannot write %s: %s", path, error.Text()));
        // The system's reason on a line of its own, so the user can act on it.
        CC_THROW(CCException, "CCUtil::SetFileContents", "Cannot write file - " + path + "\n" + error.reason);
    }
}

void ReplaceInFile(const wxString& path, const wxArrayString& regexes, const wxArrayString& replacements)
{
    wxASSERT_MSG(regexes.GetCount() == replacements.GetCount(), "regex.Count() == repl.Count()");
    // ISO-8859-1 has a character for every byte value, so a file in another encoding does not fail
    // to decode here. A UTF-8 "é" appears to the expressions as two characters.
    wxString text = GetFileContents(path, wxConvISO8859_1);
    // Where asserts are compiled out, the shorter list decides and surplus entries are ignored.
    const size_t count = std::min(regexes.GetCount(), replacements.GetCount());
    // Each pair works on the result of the one before, so their order matters. The result is
    // ignored: an expression that does not compile or match leaves the text alone and the rest
    // still run.
    for (size_t i = 0; i < count; ++i)
        RegexReplace(text, regexes[i], replacements[i]);
    SetFileContents(path, text, wxConvISO8859_1);
}

void ReplaceRegexInFile(const wxString& path, const wxString& regex, const wxString& replacement)
{
    wxString text = GetFileContents(path, wxConvISO8859_1);
    if (RegexReplace(text, regex, replacement))
        SetFileContents(path, text, wxConvISO8859_1);
}

// Calls itself for subfolders and merges into what is there: files of the same name are
// overwritten, entries found only in the target stay. After a failure, whatever was copied so far
// remains.
bool CopyFolder(const wxString& source, const wxString& target)
{
    if (!wxDirExists(target) && !velFiles::MakeFolder(target, 0777))
        return false;
    std::vector<velFiles::FolderEntry> entries;
    if (!velFiles::ListFolder(source, entries))
        return false;
    for (const velFiles::FolderEntry& entry : entries) {
        const wxString from = source + wxFILE_SEP_PATH + entry.name;
        const wxString to = target + wxFILE_SEP_PATH + entry.name;
        bool ok = false;
        switch (entry.kind) {
        case velFiles::EntryKind::Folder:
            ok = CopyFolder(from, to);
            break;
        case velFiles::EntryKind::File:
            ok = wxCopyFile(from, to, true);
            break;
        case velFiles::EntryKind::Link:
            // Copied as a link: following it could copy a tree from outside
            // or recurse forever through a link to an ancestor.
            ok = velFiles::CopyLink(from, to);
            break;
        case velFiles::EntryKind::Other:
            ok = true; // sockets and pipes are not content
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool DeleteFolder(const wxString& path)
{
    wxString reason;
    if (!velFiles::RemoveTree(path, reason)) {
        // The reason goes to the debug log only; the caller learns just that it failed.
        wxLogDebug("DeleteFolder(%s): %s", path, reason);
        return false;
    }
    return true;
}

bool IsFileReadOnly(const wxString& path)
{
    const int mode = velFiles::GetFileMode(path);
    // A negative mode means it could not be read, and such a file is reported as not read-only.
    return mode >= 0 && (mode & OWNER_WRITE) == 0;
}

bool SetFileReadOnly(const wxString& path, bool readOnly)
{
    const int mode = velFiles::GetFileMode(path);
    if (mode < 0)
        return false;
    // The two directions are not mirror images: setting takes write from everybody, clearing gives
    // it back to the owner alone. 0664 becomes 0444 and then 0644.
    return velFiles::SetFileMode(path, readOnly ? (mode & ~ANY_WRITE) : (mode | OWNER_WRITE));
}

} // namespace CCUtil
