// The configuration the site manager generates outside the panel's own
// files: the hosts-file line of each site, the Apache virtual hosts file and
// the managed section of each site's settings.php. All three are read and
// written whole as ISO-8859-1, so bytes we do not touch come back unchanged.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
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

} // namespace

// ---- hosts file --------------------------------------------------------------

void velSiteManager::AddEntryToHostsFile(const wxString& host)
{
    velHostsFile::AddEntryToFile(m_hostsFilePath, host);
    if (!m_systemHosts.IsSystemFile(m_hostsFilePath))
        Notify(m_systemHosts.Add(host, HelperWaiter()));
}

void velSiteManager::RemoveEntryFromHostsFile(const wxString& host)
{
    velHostsFile::RemoveEntryFromFile(m_hostsFilePath, host);
    if (!m_systemHosts.IsSystemFile(m_hostsFilePath))
        Notify(m_systemHosts.Remove(host, HelperWaiter()));
}

void velSiteManager::RenameEntryInHostsFile(const wxString& oldHost, const wxString& newHost)
{
    velHostsFile::RenameEntryInFile(m_hostsFilePath, oldHost, newHost);
    if (!m_systemHosts.IsSystemFile(m_hostsFilePath))
        Notify(m_systemHosts.Rename(oldHost, newHost, HelperWaiter()));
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

void velSiteManager::WriteApacheVHostsCfg()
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
    WriteLatin1(m_apacheVHostsCfgPath, text);
}

// ---- settings.php section ----------------------------------------------------------

wxString velSiteManager::GetSiteSettingsSection(const velSiteInfo& si) const
{
    const velCfgBlockServices& ports = velConfig::Inst()->GetDynamic().services;
    const wxString urlPath = si.urlPath.empty() ? wxString() : "/" + si.urlPath;
    wxString urlUser = UrlUserInfo(m_dbUser);
    if (!m_dbPassword.empty())
        urlUser << ":" << UrlUserInfo(m_dbPassword);

    wxString text;
    text << wxString::Format("$base_url = 'http://%s:%d%s';", si.host, ports.apachePort, urlPath);
    text << "\n";
    text << "\n//D6 DB config";
    text << wxString::Format("\n$db_url = 'mysqli://%s@127.0.0.1:%d/%s';", PhpQuoted(urlUser),
                             ports.mysqlPort, si.dbName);
    text << "\n";
    text << "\n//D7 DB config";
    text << "\nif( !isset($databases) )";
    text << "\n      $databases = array();";
    text << "\n$databases['default']['default'] = array(";
    text << "\n    'driver' => 'mysql',";
    text << wxString::Format("\n    'database' => '%s',", si.dbName);
    text << wxString::Format("\n    'username' => '%s',", PhpQuoted(m_dbUser));
    text << wxString::Format("\n    'password' => '%s',", PhpQuoted(m_dbPassword));
    text << "\n    'host' => '127.0.0.1',";
    text << wxString::Format("\n    'port' => %d );", ports.mysqlPort);
    return text;
}

void velSiteManager::UpdateSiteSettingsFile(const wxString& host)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    const wxString path = GetSiteSettingsPath(si);
    wxString text = ReadLatin1(path);
    const wxString section = GetSiteSettingsSection(si);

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
