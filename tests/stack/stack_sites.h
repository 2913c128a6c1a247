// Sites made inside the shared test stack's codebase for the stack suites:
// a database granted to the site account and a settings.php whose managed
// section names it, as the panel writes them.
#pragma once

#include "support/test_stack.h"

#include <string>

struct StackSite {
    std::string host;
    std::string db;
    std::string settingsPath;
};

// A new site folder sites/<host> with an empty database. `mysqlPort` 0 means
// the stack's own server; another value points the site at that port.
StackSite MakeStackSite(TestStack& stack, const std::string& tag, int mysqlPort = 0,
                        const std::string& urlPath = std::string());

// The managed settings section for a site, in the panel's format.
std::string SettingsSection(const std::string& host, int apachePort, int mysqlPort, const std::string& db,
                            const std::string& urlPath);

// "http://<host>:<apache port>/<urlPath>/", the base URL the panel passes.
std::string BaseUrl(const TestStack& stack, const std::string& host,
                    const std::string& urlPath = std::string());
