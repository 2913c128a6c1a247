// velConfig: the stack description (static.ini, read once) and the panel's
// state (dynamic.ini, changed in memory and written back by Save()), both
// beside the executable. Each block is a plain structure whose fields are
// named after their INI keys; its member-name text lists them in order, and
// velCfgReader / velCfgWriter walk the blocks by those names.
//
// No locks: the configuration is loaded on the GUI thread at start-up;
// later readers only read the static part.
#pragma once

#include "app/autoptr.h"
#include "sites/site_info.h"

#include <wx/fileconf.h>
#include <wx/string.h>

#include <vector>

// ---- member-name lists -----------------------------------------------------

class velICfgMemberNameList {
public:
    virtual ~velICfgMemberNameList() = default;
    virtual wxString GetName() const = 0; // empty at the end
    virtual void Next() = 0;
};

// Names separated by blanks and "|"; a token starting with "(" is a comment
// up to and including the next ")".
class velCfgMemberNameList : public velICfgMemberNameList {
public:
    explicit velCfgMemberNameList(const wxString& text);
    wxString GetName() const override;
    void Next() override;

private:
    void SkipSeparators();
    wxString m_text;
    size_t m_pos = 0;
};

// "0", "1", "2", ... for the records of a list.
class velCfgArrayMemberNameList : public velICfgMemberNameList {
public:
    wxString GetName() const override;
    void Next() override { ++m_index; }

private:
    int m_index = 0;
};

// ---- the INI file ----------------------------------------------------------

// wxFileConfig on one local file: no escape processing, environment variables
// expanded on reading. Destroying it writes the file back if anything changed.
class velFileConfig : public wxFileConfig {
public:
    explicit velFileConfig(const wxString& fullPath);
};

// ---- blocks ----------------------------------------------------------------

struct velCfgBlockCommon {
    static const wxChar* MemberNames();
    wxString drupalDir, drupalLogsUrl, phpmyadminDir, installDir, siteDir, vdVer;
    // Linux: the hosts file to manage; empty means /etc/hosts.
    wxString hostsFile;
};

struct velCfgBlockHelp {
    static const wxChar* MemberNames();
    wxString settingsStartup, settingsPorts, settingsLogs, settingsConfigs, settingsSites, mainPage,
        editSite, importSite;
};

struct velCfgBlockApache {
    static const wxChar* MemberNames();
    wxString name, executablePath, configPath, configVhostsPath, versionParam, versionRegex,
        winServiceName, accessLogPath, errLogPath, osxServicePlistFile;
};

struct velCfgBlockMysql {
    static const wxChar* MemberNames();
    wxString name, executablePath, clientExecutablePath, configPath, versionParam, versionRegex,
        winServiceName, errLogPath, osxServicePlistFile;
    // The accounts the panel uses: the administrative one for its own database
    // work, the site one that every site's settings.php names.
    wxString adminUser = "root", adminPassword, siteDbUser = "drupaluser", siteDbPassword;
};

struct velCfgBlockSetupScript {
    static const wxChar* MemberNames();
    wxString path;
};

struct velCfgBlockPhp {
    static const wxChar* MemberNames();
    wxString executablePath, configPath;
};

struct velCfgBlockPhpMyAdmin {
    static const wxChar* MemberNames();
    wxString configPath;
};

struct velCfgBlockStatic {
    static const wxChar* MemberNames();
    velCfgBlockCommon common;
    velCfgBlockHelp help;
    velCfgBlockApache apache;
    velCfgBlockMysql mysql;
    velCfgBlockSetupScript setupScript;
    velCfgBlockPhp php;
    velCfgBlockPhpMyAdmin phpMyAdmin;
};

struct velCfgBlockStartup {
    static const wxChar* MemberNames();
    bool startStackOnPanelStart = true;
    bool stopStackOnPanelQuit = true;
    bool openSiteOnStartup = false;
};

struct velCfgBlockServices {
    static const wxChar* MemberNames();
    int apachePort = 8082;
    int mysqlPort = 33066;
};

struct velCfgBlockDlgDirs {
    static const wxChar* MemberNames();
    wxString selImportedSiteCodebase, selImportedSiteDbDump;
};

// The site list. Host comparisons are exact and case-sensitive. None of
// these operations saves; the caller calls velCfgBlockDynamic::Save().
struct velCfgBlockDynamicSites {
    static const wxChar* MemberNames();

    int GetSiteCount() const { return static_cast<int>(m_sites.size()); }
    velSiteInfo GetSite(int index) const;
    bool HasSite(const wxString& host) const;
    velSiteInfo GetSiteByHost(const wxString& host) const; // throws when unknown
    void SetSite(const velSiteInfo& site);                 // replaces, moving it to the end
    void RemoveSite(const wxString& host);

    std::vector<velSiteInfo> m_sites;
    wxString latestCreated;
    wxString current;
};

struct velCfgBlockDynamic {
    static const wxChar* MemberNames();
    void Save(); // writes dynamic.ini beside the executable, keeping what it does not know

    velCfgBlockStartup startup;
    velCfgBlockServices services;
    velCfgBlockDlgDirs dlgDirs;
    velCfgBlockDynamicSites sites;
};

// ---- the singleton ---------------------------------------------------------

class velConfig {
public:
    // Created and loaded on the first call; throws CCException
    // "Configuration file not found\n<path>" when a file is missing.
    static velConfig* Inst();

    const velCfgBlockStatic& GetStatic() const { return m_static; }
    velCfgBlockDynamic& GetDynamic() { return m_dynamic; }
    void Save() { m_dynamic.Save(); }

    // Relative paths are taken from installDir (siteDir); absolute ones are
    // returned as they are.
    wxString ResolveInstallPath(const wxString& path) const;
    wxString ResolveSitePath(const wxString& path) const;

    // For tests: forget the loaded configuration, so that the next Inst()
    // loads the files again.
    static void ResetForTesting();

private:
    velConfig() = default;
    void Load();

    velCfgBlockStatic m_static;
    velCfgBlockDynamic m_dynamic;
};
