// CCUtil: child programs, the executable's location, the browser and the editor.
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/exec.h"
#include "platform/files.h"
#include "platform/processes.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace {

// Child output is decoded as UTF-8; bytes that are not UTF-8 are taken as
// ISO-8859-1 so that no output is lost.
wxString Decode(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString::From8BitData(bytes.data(), bytes.size());
    return text;
}

} // namespace

namespace CCUtil {

void AppendOutputLines(const std::string& bytes, wxString& target)
{
    const wxString text = Decode(bytes);
    size_t start = 0;
    while (start < text.length()) {
        size_t end = text.find('\n', start);
        const bool last = end == wxString::npos;
        if (last)
            end = text.length();
        wxString line = text.Mid(start, end - start);
        if (line.EndsWith("\r"))
            line.RemoveLast();
        target << line << "\n";
        start = end + 1;
    }
}

int Exec(const std::vector<wxString>& argv, wxString& out, wxString& err)
{
    out.clear();
    err.clear();
    velExec::ProcessResult result;
    wxString reason;
    if (!velExec::RunProcess(argv, result, reason))
        CC_THROW(CCException, "CCUtil::Exec",
                 wxString::Format("Cannot execute: '%s'", velExec::CommandText(argv)));
    AppendOutputLines(result.out, out);
    AppendOutputLines(result.err, err);
    return result.exitCode;
}

wxString GetAppVersion(const wxString& exePath, const wxString& param, const wxString& regex)
{
    const wxString na = "[N/A]";
    if (!wxFileName::FileExists(exePath))
        return na;
    std::vector<wxString> argv = {exePath};
    for (const wxString& arg : velProcess::SplitCommandLine(param))
        argv.push_back(arg);
    wxString out, err;
    if (Exec(argv, out, err) == -1)
        return na;
    wxRegEx re;
    {
        wxLogNull quiet; // a bad expression from the configuration is "[N/A]", not an error
        if (!re.Compile(regex, wxRE_ADVANCED))
            return na;
    }
    if (!re.Matches(out) || re.GetMatchCount() < 2)
        return na;
    return re.GetMatch(out, 1);
}

wxString GetExePath()
{
    const wxString path = wxStandardPaths::Get().GetExecutablePath();
    const wxString canonical = velFiles::CanonicalPath(path);
    return canonical.empty() ? path : canonical;
}

wxString GetAppFilePath(const wxString& name)
{
    wxFileName exe(GetExePath());
    wxFileName file(exe.GetPath(wxPATH_GET_VOLUME) + wxFILE_SEP_PATH + name);
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                   wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
    return file.GetFullPath();
}

wxString GetEditorPath()
{
    return "xdg-open";
}

namespace {
// Detached, in a session of its own: the browser or editor outlives the panel.
// The target is one argument, so blanks and quotes in it need no quoting.
bool OpenDetached(const wxString& target)
{
    velExec::Options options;
    options.outputFile = "/dev/null";
    options.detach = true;
    velExec::Child opener;
    int error = 0;
    if (opener.Start({GetEditorPath(), target}, options, error))
        return true;
    wxLogWarning("%s", wxString::Format("Cannot start %s: %s", GetEditorPath(), wxSysErrorMsgStr(error)));
    return false;
}
} // namespace

bool OpenURL(const wxString& url)
{
    wxLogMessage("%s", wxString::Format("Open URL in browser:'%s'", url));
    return OpenDetached(url);
}

void OpenInEditor(const wxString& path)
{
    // Quotes a caller added are not part of the path.
    wxString file = path;
    if (file.length() >= 2 && file.StartsWith("\"") && file.EndsWith("\""))
        file = file.Mid(1, file.length() - 2);
    OpenDetached(file);
}

} // namespace CCUtil
