// CCUtil: the helpers every module uses. Running programs, whole-file text
// I/O with an explicit conversion, regex replacement in files, folder copy and
// delete, the embedded resources, MD5 and Base64, opening URLs and the editor,
// port checks and a few string helpers. The helpers that need the GUI library
// are in ui/common_gui.h.
//
// Failures are CCException (function names "CCUtil::...") or a false / "[N/A]"
// result, as documented per function. Nothing here shows a window.
// Thread safety: every function may be called from any thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/strconv.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace CCUtil {

// Runs a program synchronously (velExec::RunProcess: an argument list, no
// shell) and collects standard output and error line by line, each line
// plus "\n". Returns the exit code. Throws "Cannot execute: '<arguments>'"
// (joined with blanks) when the program cannot be started.
int Exec(const std::vector<wxString>& argv, wxString& out, wxString& err);

// The version text of a program: runs exePath with the arguments of `param`
// (a configuration value: blanks separate, quotes group), matches `regex`
// (advanced syntax) against its standard output and returns the first group,
// or "[N/A]". A missing program gives "[N/A]" without running anything.
wxString GetAppVersion(const wxString& exePath, const wxString& param, const wxString& regex);

// Appends child output to `target` line by line, each line followed by
// "\n" whatever line end the program wrote ("\r\n" or "\n"; a last line
// without one counts too). The bytes are read as UTF-8, or as ISO-8859-1
// when they are not UTF-8.
void AppendOutputLines(const std::string& bytes, wxString& target);

wxString GetExePath();                         // canonical path of the running executable
wxString GetAppFilePath(const wxString& name); // `name` in the executable's folder, normalised

// A new memory stream over the named resource (exact, case-sensitive name),
// owned by the caller; null when there is none.
wxInputStream* FindResource(const wxString& name);

// Whole-file text I/O. Reading throws "Cannot read file - <path>" or
// "Encoding error in - <path>". Writing throws "conversion failed" (the file is
// left untouched) or "Cannot write file - <path>" with the system's reason on
// a second line. Writing never leaves a truncated file: the new content goes
// to a temporary file in the same folder that is flushed and renamed over the
// target; permission bits and the read-only state of the file and of its
// folder are kept. Where the target cannot be replaced by a rename (a
// bind-mounted file, or a writable file in a folder that is not), it is
// written in place once the space for it is reserved, and on failure the old
// bytes stay.
wxString GetFileContents(const wxString& path, const wxMBConv& conv);
void SetFileContents(const wxString& path, const wxString& text, const wxMBConv& conv);

// Replaces every match of `regex` (advanced syntax, newline-sensitive) in
// `text`. Returns whether it compiled and matched.
bool RegexReplace(wxString& text, const wxString& regex, const wxString& replacement);
// Applies every pair in order to the ISO-8859-1 file and always writes it back.
void ReplaceInFile(const wxString& path, const wxArrayString& regexes, const wxArrayString& replacements);
// Writes the ISO-8859-1 file back only when the expression matched.
void ReplaceRegexInFile(const wxString& path, const wxString& regex, const wxString& replacement);
wxString EscapeRegex(const wxString& text);

// Copies a tree (hidden entries included) over an existing one; the first
// failure stops and returns false. DeleteFolder removes a tree without
// following symbolic links out of it.
bool CopyFolder(const wxString& source, const wxString& target);
bool DeleteFolder(const wxString& path);

wxString MD5Hex(const void* bytes, size_t length); // 32 lowercase hex digits
wxString MD5Hex(const wxString& text);             // over the text's UTF-16LE bytes
wxString Base64Encode(const void* bytes, size_t length);

bool IsValidPort(const wxString& text); // optional sign and digits, 1..65535
bool IsPortBusy(int port);              // a TCP listen on all addresses fails

// Read-only means the owner may not write the file.
bool IsFileReadOnly(const wxString& path);
bool SetFileReadOnly(const wxString& path, bool readOnly);

// Logs the URL and hands it to the desktop's opener, without waiting.
bool OpenURL(const wxString& url);

wxString GetEditorPath();                // the desktop's opener for files
void OpenInEditor(const wxString& path); // starts it on the file, without waiting

// The text as ASCII bytes: every character above 127 becomes "_".
std::string ToAscii(const wxString& text);

// The four bytes of a code, most significant first ('run ' -> "run ").
wxString FourCCToString(uint32_t code);

} // namespace CCUtil
