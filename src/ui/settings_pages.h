// The first four pages of the settings dialog:
//   CCStartupPanel  the three start-up options;
//   CCPortsPanel    the Apache and MySQL ports, checked on OK, with
//                   "Revert to defaults";
//   velConfigPanel  the configuration files of Apache, MySQL and PHP with
//                   "Edit" links, and the "phpinfo" link;
//   CCLogsPanel     the CMS log report address of a chosen site and the
//                   three log files with "View" links.
// None of them writes anything: the dialog collects their values on OK.
//
// GUI thread only.
#pragma once

#include "ui/settings_dlg.h"

class wxCheckBox;
class wxComboBox;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxTextCtrl;

class CCStartupPanel : public CCSettingsPanel {
public:
    CCStartupPanel(wxWindow* parent, wxWindowID id, bool startStack, bool stopStack, bool openSite);

    bool GetStartStackOnPanelStart() const;
    bool GetStopStackOnPanelQuit() const;
    bool GetOpenSiteOnStartup() const;

private:
    wxCheckBox* m_startStackCheck;
    wxCheckBox* m_stopStackCheck;
    wxCheckBox* m_openSiteCheck;
};

class CCPortsPanel : public CCSettingsPanel {
public:
    enum {
        ID_APACHE_PORT = wxID_HIGHEST, // 5999
        ID_MYSQL_PORT,                 // 6000
        ID_REVERT                      // 6001
    };
    static constexpr int DEFAULT_APACHE_PORT = 8082;
    static constexpr int DEFAULT_MYSQL_PORT = 33066;

    // The ports the dialog opened with; they are never tested for use.
    CCPortsPanel(wxWindow* parent, wxWindowID id, int apachePort, int mysqlPort);

    // The fields' leading numbers (0 when a field does not start with one).
    int GetApachePort() const;
    int GetMysqlPort() const;

    bool Validate(wxString& message, wxWindow** focusCtrl) override;
    using CCSettingsPanel::Validate;

    void OnRevertToDefaults(wxCommandEvent& event);

private:
    wxTextCtrl* m_apachePortCtrl;
    wxTextCtrl* m_mysqlPortCtrl;
    int m_apachePort;
    int m_mysqlPort;

    wxDECLARE_EVENT_TABLE();
};

class velConfigPanel : public CCSettingsPanel {
public:
    enum {
        ID_EDIT_APACHE = wxID_HIGHEST, // 5999
        ID_EDIT_MYSQL,                 // 6000
        ID_EDIT_PHP,                   // 6001
        ID_PHPINFO                     // 6002
    };

    velConfigPanel(wxWindow* parent, wxWindowID id, const wxString& apacheConfigPath,
                   const wxString& mysqlConfigPath, const wxString& phpConfigPath,
                   const wxString& phpinfoUrl);

private:
    void OnEdit(wxHyperlinkEvent& event);
    void OnPhpinfo(wxHyperlinkEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class CCLogsPanel : public CCSettingsPanel {
public:
    enum {
        ID_VIEW_ACCESS_LOG = wxID_HIGHEST, // 5999
        ID_VIEW_ERROR_LOG,                 // 6000
        ID_VIEW_MYSQL_LOG,                 // 6001
        ID_DBLOG,                          // 6002
        ID_SITES                           // 6003
    };

    CCLogsPanel(wxWindow* parent, wxWindowID id, unsigned short apachePort,
                const wxString& apacheAccessLogPath, const wxString& apacheErrLogPath,
                const wxString& mysqlErrLogPath);

    // Refills the site list, selects the current site, updates the address.
    void OnPageActivated() override;
    // Shows the log report address of the site chosen in the list.
    void UpdateDblogLink();

private:
    void OnView(wxHyperlinkEvent& event);
    void OnSiteSelected(wxCommandEvent& event);

    wxComboBox* m_sitesCombo;
    wxHyperlinkCtrl* m_dblogLink;
    unsigned short m_apachePort;

    wxDECLARE_EVENT_TABLE();
};
