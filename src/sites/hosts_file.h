// The hosts-file line of a site: the text editing shared by the site manager
// and the privileged helper velora-hosts, and the file operations over it.
//
// A hosts file is read and written whole as ISO-8859-1 through CCUtil, so
// bytes that the edit does not touch come back unchanged. Lines the edit
// adds end with a single line feed.
//
// Threads: any; nothing here keeps state.
// Errors: CCSiteMgrException "Invalid regex - '<pattern>'" when a host makes
// the add pattern invalid; the file errors of CCUtil::GetFileContents and
// SetFileContents.
#pragma once

#include <wx/string.h>

namespace velHostsFile {

// The file the system's resolver reads.
extern const wxChar* const SYSTEM_FILE;

// "127.0.0.1", seven spaces and the host: the line the panel writes.
wxString EntryLine(const wxString& host);

// Makes `text` map `host` to 127.0.0.1: a line that names exactly this host
// (any capitalisation) with another address is rewritten, a line with
// 127.0.0.1 already leaves the text unchanged; otherwise white space at the
// end of the text is dropped and the entry appended after one line feed.
void AddEntry(wxString& text, const wxString& host);

// Takes `host` (any capitalisation) out of every line that maps it. A line
// that maps no other name goes with its own line break; a line that maps
// others keeps them, its address, its comment and its line break (CR LF
// stays CR LF). Comment lines and all other lines stay byte for byte.
// Returns whether anything changed.
bool RemoveEntry(wxString& text, const wxString& host);

// Reads the file, adds the entry and writes the file back (also when
// nothing changed).
void AddEntryToFile(const wxString& path, const wxString& host);
// Reads the file and writes it back only when the host was in it.
bool RemoveEntryFromFile(const wxString& path, const wxString& host);
// Takes `oldHost` out and adds `newHost`, in one write.
void RenameEntryInFile(const wxString& path, const wxString& oldHost, const wxString& newHost);

// Whether the text already maps the host to 127.0.0.1 / names it at all.
bool HasEntry(const wxString& text, const wxString& host);
bool NamesHost(const wxString& text, const wxString& host);

// A name the helper accepts: the form of a site's host name
// (velSiteRules::IsHostNameForm: labels of 1 to 63 ASCII letters, digits,
// "-" and "_", no "-" at either end of a label, 253 characters in all).
bool IsValidHostName(const wxString& host);

// Names under .localhost (and localhost itself) reach 127.0.0.1 in browsers
// without any hosts-file line.
bool NeedsNoEntry(const wxString& host);

} // namespace velHostsFile
