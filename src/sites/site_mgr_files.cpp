// The configuration the site manager generates outside the panel's own
// files: the hosts-file line of each site, the Apache virtual hosts file and
// the managed section of each site's settings.php. All three are read and
// written whole as ISO-8859-1, so bytes we do not touch come back unchanged.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/exec.h"
#include "sites/hosts_file.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <memory>

namespace {

const wxChar* const START_MARKER = wxS("//<@@ORVX_CONF@@>");
const wxChar* const END_MARKER = wxS("//</@@ORVX_CONF@@>");

wxString ReadLatin1(const wxString& path)
{
    return CCUtil::GetFileContents(path, wxConvISO8859_1);
}

void WriteLatin1(const wxString& path, const wxString& text)
{
    CCUtil::SetFileContents(path, text, wxConvISO8859_1);
}

// A value inside a single-quoted PHP string.
wxString PhpQuoted(const wxString& text)
{
    wxString quoted = text;
    quoted.Replace("\\", "\\\\");
    quoted.Replace("'", "\\'");
    return quoted;
}

// The user or password part of a database URL: everything but the
// unreserved characters is percent-encoded (the CMS decodes it again).
wxString UrlUserInfo(const wxString& text)
{
    wxString encoded;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    for (size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            encoded << static_cast<char>(c);
        else
            encoded << wxString::Format("%%%02X", c);
    }
    return encoded;
}

bool IsWritableFile(const wxString& path)
{
    return wxFileName::FileExists(path) && wxFileName::IsFileWritable(path);
}

// The undo of a write into a file: the old text back.
velSiteJournal::UndoAction RestoreFile(const wxString& path, const wxString& oldText)
{
    return [path, oldText] { WriteLatin1(path, oldText); };
}

// A program's output as text: UTF-8, or ISO-8859-1 where it is not.
wxString OutputText(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.c_str(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.c_str(), wxConvISO8859_1, bytes.size());
    return text.Strip(wxString::both);
}

} // namespace

// ---- hosts file --------------------------------------------------------------

void velSiteManager::AddEntryToHostsFile(const wxString& host, velSiteJournal* journal)
{
    ChangeHostsFiles(wxString(), host, journal);
}

void velSiteManager::RemoveEntryFromHostsFile(const wxString& host, velSiteJournal* journal)
{
    ChangeHostsFiles(host, wxString(), journal);
}

void velSiteManager::RenameEntryInHostsFile(const wxString& oldHost, const wxString& newHost,
                                            velSiteJournal* journal)
{
    ChangeHostsFiles(oldHost, newHost, journal);
}

void velSiteManager::ChangeHostsFiles(const wxString& out, const wxString& in, velSiteJournal* journal)
{
    const wxString before = ReadLatin1(m_hostsFilePath);
    wxString text = before;
    const bool removed = !out.empty() && velHostsFile::RemoveEntry(text, out);
    if (!in.empty())
        velHostsFile::AddEntry(text, in);
    // An entry that is added is written also when nothing changed, as it
    // always was; a removal that finds nothing leaves the file alone.
    if (!in.empty() || removed)
        WriteLatin1(m_hostsFilePath, text);
    if (journal && text != before) {
        const wxString what = in.empty()    ? "the removal of " + out + " from the hosts file"
                              : out.empty() ? "the hosts-file line of " + in
                                            : "the hosts-file line of " + in + " in place of " + out;
        journal->Done(what, RestoreFile(m_hostsFilePath, before));
    }
    if (m_systemHosts.IsSystemFile(m_hostsFilePath))
        return;

    const velSystemHosts::Outcome outcome = out.empty()  ? m_systemHosts.Add(in, HelperWaiter())
                                            : in.empty() ? m_systemHosts.Remove(out, HelperWaiter())
                                                         : m_systemHosts.Rename(out, in, HelperWaiter());
    Notify(outcome);
    if (!journal ||
        (outcome.route != velSystemHosts::ROUTE_DIRECT && outcome.route != velSystemHosts::ROUTE_HELPER))
        return;
    // The system's file changed too: its undo is the opposite change.
    const wxString what = wxString::Format("the change of %s", m_systemHosts.GetSystemFile());
    journal->Done(what, [this, out, in] {
        Notify(out.empty()  ? m_systemHosts.Remove(in, HelperWaiter())
               : in.empty() ? m_systemHosts.Add(out, HelperWaiter())
                            : m_systemHosts.Rename(in, out, HelperWaiter()));
    });
}

velSystemHosts::Waiter velSiteManager::HelperWaiter() const
{
    if (!m_noticeSink)
        return velSystemHosts::Waiter();
    velSiteNoticeSink* sink = m_noticeSink;
    return [sink](const wxString& message, const std::function<void()>& work) {
        sink->RunWhileWaiting(message, work);
    };
}

void velSiteManager::Notify(const velSystemHosts::Outcome& outcome)
{
    if (outcome.notice.empty())
        return;
    wxLogMessage("%s", "Notice: " + outcome.notice);
    if (m_noticeSink)
        m_noticeSink->OnSiteNotice(outcome.notice);
}

// ---- Apache virtual hosts -------------------------------------------------------

void velSiteManager::WriteApacheVHostsCfg(velSiteJournal* journal)
{
    wxString text;
    for (const velSiteInfo& si : velConfig::Inst()->GetDynamic().sites.m_sites) {
        if (si.host == velDEFAULT_SITE_HOST)
            continue;
        const wxString path = CCUtil::EscapeRegex(si.urlPath);
        text << "<VirtualHost *>\n";
        text << "  ServerName " << si.host << "\n";
        if (si.codebasePath.empty()) {
            // Served from the stack's own document tree, rewritten into its codebase.
            text << "  RewriteEngine On\n";
            text << "  RewriteOptions Inherit\n";
            text << "  RewriteCond %{REQUEST_URI} !/velora-drupal.*\n";
            text << "  RewriteCond %{REQUEST_URI} !/phpmyadmin.*\n";
            if (si.urlPath.empty())
                text << "  RewriteRule ^(/.*)?$ /velora-drupal$1\n";
            else
                text << "  RewriteRule ^/" << path << "($|/(.*))$ /velora-drupal$1\n";
        } else {
            text << "  DocumentRoot \"" << si.codebasePath << "\"\n";
            text << "  <Directory \"" << si.codebasePath << "\">\n";
            text << "    Options Indexes FollowSymLinks\n";
            text << "    AllowOverride All\n";
            text << "    Order allow,deny\n";
            text << "    Allow from all\n";
            text << "  </Directory>\n";
            if (!si.urlPath.empty()) {
                text << "  RewriteEngine On\n";
                text << "  RewriteOptions Inherit\n";
                text << "  RewriteRule ^/" << path << "(/?)$ /index.php\n";
                text << "  RewriteRule ^/" << path << "(/.*)$ $1\n";
            }
        }
        text << "</VirtualHost>\n";
        text << "\n";
    }

    const bool existed = wxFileName::FileExists(m_apacheVHostsCfgPath);
    const wxString before = existed ? ReadLatin1(m_apacheVHostsCfgPath) : wxString();
    WriteLatin1(m_apacheVHostsCfgPath, text);
    wxString output;
    if (!TestApacheConfig(output)) {
        // Apache would not start with it, for any site: the old file goes back.
        if (existed)
            WriteLatin1(m_apacheVHostsCfgPath, before);
        else
            wxRemoveFile(m_apacheVHostsCfgPath);
        CC_THROW(CCSiteMgrException, "velSiteManager::WriteApacheVHostsCfg",
                 wxString::Format("Apache does not accept the new virtual hosts configuration:\n%s\n"
                                  "The virtual hosts file was put back as it was, so that Apache serves the "
                                  "other sites as before - '%s'",
                                  output, m_apacheVHostsCfgPath));
    }
    if (journal && existed && text != before)
        journal->Done("the virtual hosts file " + m_apacheVHostsCfgPath,
                      RestoreFile(m_apacheVHostsCfgPath, before));
}

void velSiteManager::SetApacheConfigTest(const wxString& apacheExe, const wxString& mainConfig)
{
    m_apacheExe = apacheExe;
    m_apacheMainConfig = mainConfig;
}

bool velSiteManager::TestApacheConfig(wxString& output) const
{
    output.clear();
    if (m_apacheExe.empty() || !wxFileName::FileExists(m_apacheExe))
        return true;
    std::vector<wxString> argv = {m_apacheExe};
    if (!m_apacheMainConfig.empty()) {
        argv.push_back("-f");
        argv.push_back(m_apacheMainConfig);
    }
    argv.push_back("-t");
    velExec::ProcessResult result;
    wxString error;
    if (!velExec::RunProcess(argv, result, error)) {
        // Nothing to judge by: the change is not held back for it.
        wxLogWarning("Cannot test the Apache configuration: %s: %s", m_apacheExe, error);
        return true;
    }
    if (result.exitCode == 0)
        return true;
    output = OutputText(result.err + result.out);
    if (output.empty())
        output = wxString::Format("%s -t ended with %d", m_apacheExe, result.exitCode);
    wxLogWarning("Apache configuration test failed: %s", output);
    return false;
}

// ---- settings.php section ----------------------------------------------------------

wxString velSiteManager::GetSiteSettingsSection(const velSiteInfo& si) const
{
    const velCfgBlockServices& ports = velConfig::Inst()->GetDynamic().services;
    return GetSiteSettingsSection(si, ports.apachePort, ports.mysqlPort);
}

wxString velSiteManager::GetSiteSettingsSection(const velSiteInfo& si, int apachePort, int mysqlPort) const
{
    const wxString urlPath = si.urlPath.empty() ? wxString() : "/" + si.urlPath;
    wxString urlUser = UrlUserInfo(m_dbUser);
    if (!m_dbPassword.empty())
        urlUser << ":" << UrlUserInfo(m_dbPassword);

    wxString text;
    // Every value goes into a single-quoted PHP string: a record edited by
    // hand must not break the file the site runs.
    text << wxString::Format("$base_url = '%s';",
                             PhpQuoted(wxString::Format("http://%s:%d%s", si.host, apachePort, urlPath)));
    text << "\n";
    text << "\n//D6 DB config";
    text << wxString::Format("\n$db_url = 'mysqli://%s@127.0.0.1:%d/%s';", PhpQuoted(urlUser), mysqlPort,
                             PhpQuoted(si.dbName));
    text << "\n";
    text << "\n//D7 DB config";
    text << "\nif( !isset($databases) )";
    text << "\n      $databases = array();";
    text << "\n$databases['default']['default'] = array(";
    text << "\n    'driver' => 'mysql',";
    text << wxString::Format("\n    'database' => '%s',", PhpQuoted(si.dbName));
    text << wxString::Format("\n    'username' => '%s',", PhpQuoted(m_dbUser));
    text << wxString::Format("\n    'password' => '%s',", PhpQuoted(m_dbPassword));
    text << "\n    'host' => '127.0.0.1',";
    text << wxString::Format("\n    'port' => %d );", mysqlPort);
    return text;
}

void velSiteManager::UpdateSiteSettingsFile(const wxString& host, velSiteJournal* journal)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    const velCfgBlockServices& ports = velConfig::Inst()->GetDynamic().services;
    const wxString path = GetSiteSettingsPath(si);
    const wxString before = WriteSiteSettingsFile(si, ports.apachePort, ports.mysqlPort);
    if (journal && !before.empty())
        journal->Done("the settings of " + host + " in " + path, RestoreFile(path, before));
}

wxString velSiteManager::WriteSiteSettingsFile(const velSiteInfo& si, int apachePort, int mysqlPort) const
{
    const wxString path = GetSiteSettingsPath(si);
    wxString text = ReadLatin1(path);
    const wxString before = text;
    const wxString section = GetSiteSettingsSection(si, apachePort, mysqlPort);

    // The section is the last start marker and the first end marker after
    // it. Stray markers before it (a start or an end marker alone, left by
    // hand) then stay where they are instead of making the section swallow
    // text, or the text before the end marker being written twice.
    const size_t start = text.rfind(START_MARKER);
    const size_t end = start == wxString::npos ? wxString::npos : text.find(END_MARKER, start);
    if (start == wxString::npos || end == wxString::npos) {
        text << "\n";
        text << "///////////////////////////////////////////////////////////////////////\n";
        text << "//             Don't edit anything below this line!                  //\n";
        text << "// This section is autogenerated by Velora Drupal Control Panel      //\n";
        text << "///////////////////////////////////////////////////////////////////////\n";
        text << START_MARKER << "\n" << section << "\n" << END_MARKER << "\n";
    } else {
        text = text.Left(start) + START_MARKER + "\n" + section + "\n" + text.Mid(end);
    }
    WriteLatin1(path, text);
    return text == before ? wxString() : before;
}

void velSiteManager::UpdateAllSitesSettingsFiles()
{
    // A copy: the list is read from the configuration, which nothing here changes.
    const velSiteList sites = velConfig::Inst()->GetDynamic().sites.m_sites;
    for (const velSiteInfo& si : sites) {
        if (wxFileName::FileExists(GetSiteSettingsPath(si)))
            UpdateSiteSettingsFile(si.host);
    }
}

void velSiteManager::WriteDefaultSettingsFile(const wxString& path)
{
    std::unique_ptr<wxInputStream> resStrm(CCUtil::FindResource("default.settings.php"));
    wxASSERT_MSG(resStrm, "resStrm");
    // Without the template a settings file would be written empty and the
    // site could never connect: better to say so.
    if (!resStrm)
        CC_THROW(CCSiteMgrException, "velSiteManager::WriteDefaultSettingsFile",
                 "Resource not found - default.settings.php");
    wxFFile file;
    {
        wxLogNull quiet;
        file.Open(path, "wb");
    }
    if (!file.IsOpened())
        CC_THROW(CCSiteMgrException, "velSiteManager::WriteDefaultSettingsFile",
                 wxString::Format("Cannot create '%s'", path));
    char buffer[8192];
    bool ok = true;
    while (ok && !resStrm->Eof()) {
        resStrm->Read(buffer, sizeof buffer);
        const size_t n = resStrm->LastRead();
        if (n == 0)
            break;
        ok = file.Write(buffer, n) == n;
    }
    ok = file.Close() && ok;
    if (!ok)
        CC_THROW(CCSiteMgrException, "velSiteManager::WriteDefaultSettingsFile",
                 wxString::Format("Cannot create '%s'", path));
}

// ---- writability checks ------------------------------------------------------------

void velSiteManager::CheckHostFileWritable()
{
    if (!IsWritableFile(m_hostsFilePath))
        CC_THROW(CCSiteMgrException, "velSiteManager::CheckHostFileWritable",
                 wxString::Format("hosts file doesn't exist or is not writable.\n'%s'", m_hostsFilePath));
}

void velSiteManager::CheckApacheVHostsCfgWritable()
{
    if (!IsWritableFile(m_apacheVHostsCfgPath))
        CC_THROW(CCSiteMgrException, "velSiteManager::CheckApacheVHostsCfgWritable",
                 wxString::Format(
                     "Apache virtual hosts configuration file doesn't exist or is not writable - '%s'",
                     m_apacheVHostsCfgPath));
}
