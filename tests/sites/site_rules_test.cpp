// The rules for a site's host name, URL path and database name, one case
// per line. Where a value reaches (hosts file, Apache, settings.php, SQL) is
// tested with real files, Apache and MariaDB in the create and edit tests;
// here each case says why the value passes or fails.
#include "site_env.h"

#include "sites/site_rules.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <string>

namespace {

// The first line of a message, "" for none.
std::string FirstLine(const wxString& message)
{
    // BeforeFirst gives the whole text when there is no newline, so one-line messages work too.
    // UTF-8 makes the result comparable with the literals that contain "é".
    return message.BeforeFirst('\n').utf8_string();
}

// Two kinds of refusal are told apart by the first line: "Invalid host name" for a malformed name,
// and "is reserved" for a well-formed one that is already spoken for.
TEST(SiteRules, HostNames)
{
    // The longest label allowed, and the building block for the limit on the whole name: three of
    // them with their dots make 3 * 63 + 3 = 192 characters, so 61 more give 253, which passes,
    // and 62 more give 254, which does not.
    const wxString label63(wxString('a', 63));
    struct Case {
        const char* why;
        wxString host;
        std::string firstLine; // "" when the host passes
    } cases[] = {
        {"an ordinary local name", "blog.localhost", ""},
        {"digits, \"-\" and \"_\" inside labels", "my-blog_2.example.test", ""},
        {"one label", "intranet", ""},
        {"capitals are letters too", "Blog.Localhost", ""},
        {"a label of 63 characters", label63 + ".test", ""},
        {"253 characters in all", label63 + "." + label63 + "." + label63 + "." + wxString('d', 61), ""},
        {"the empty host", "", "Invalid host name - ''"},
        {"a label of 64 characters", wxString('a', 64) + ".test",
         "Invalid host name - '" + wxString('a', 64).utf8_string() + ".test'"},
        {"254 characters in all", label63 + "." + label63 + "." + label63 + "." + wxString('d', 62),
         "Invalid host name - '" +
             (label63 + "." + label63 + "." + label63 + "." + wxString('d', 62)).utf8_string() + "'"},
        {"an empty label", "a..b.test", "Invalid host name - 'a..b.test'"},
        {"the edit dialog once took \"..\" as a host", "..", "Invalid host name - '..'"},
        {"a dot at the start", ".blog.test", "Invalid host name - '.blog.test'"},
        {"a dot at the end", "blog.test.", "Invalid host name - 'blog.test.'"},
        {"\"-\" at the start of the first label", "-x.test", "Invalid host name - '-x.test'"},
        {"\"-\" at the start of a later label", "blog.-x", "Invalid host name - 'blog.-x'"},
        {"\"-\" at the end of a label", "blog-.test", "Invalid host name - 'blog-.test'"},
        {"a space breaks the hosts line", "my blog.localhost", "Invalid host name - 'my blog.localhost'"},
        {"a quote breaks ServerName", "a\"b.test", "Invalid host name - 'a\"b.test'"},
        {"a slash would leave sites/", "a/b", "Invalid host name - 'a/b'"},
        {"a port is no part of a host", "blog:80", "Invalid host name - 'blog:80'"},
        {"letters outside ASCII", wxString::FromUTF8("café.localhost"),
         "Invalid host name - 'café.localhost'"},
        {"the default site's host", "localhost", "localhost host name is reserved"},
        {"in any capitals", "LocalHost", "LocalHost host name is reserved"},
        {"sites/default is the CMS's own folder", "default", "default host name is reserved"},
        {"sites/all too", "All", "All host name is reserved"},
        {"only the whole name is reserved", "default.localhost", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The check returns its verdict as text: empty when the host passes, otherwise the message
        // for the user.
        const wxString message = velSiteRules::CheckHostName(c.host);
        EXPECT_EQ(FirstLine(message), c.firstLine);
        if (!c.firstLine.empty()) {
            // Below the first line, what the rule asks for.
            EXPECT_GT(message.Freq('\n'), 0) << message;
            // IsHostNameForm judges the spelling alone. It must be true for a reserved name such
            // as "LocalHost" and false for an invalid one such as "a/b".
            EXPECT_TRUE(velSiteRules::IsHostNameForm(c.host) ==
                        (c.firstLine.find("Invalid") == std::string::npos));
        }
    }
}

// The reserved names include one that differs from machine to machine, so it cannot stand in the
// table above.
TEST(SiteRules, ThisComputersOwnNameIsReserved)
{
    const wxString own = wxGetHostName();
    // A machine name that breaks the form rule would be reported as invalid before the question of
    // reservation comes up.
    if (own.empty() || !velSiteRules::IsHostNameForm(own))
        GTEST_SKIP() << "this computer has no usable name";
    // Upper case shows that the comparison ignores capitals, as it does for "LocalHost".
    EXPECT_TRUE(velSiteRules::IsReservedHostName(own.Upper()));
    const wxString message = velSiteRules::CheckHostName(own);
    EXPECT_EQ(FirstLine(message), (own + " host name is reserved").utf8_string());
    // The explanation has to give this reason and not the one for localhost or for the CMS's
    // folders.
    EXPECT_TRUE(message.Contains("this computer")) << message;
    // The whole name is reserved, not names below it, so a site may live at "blog." plus the
    // computer's name.
    EXPECT_EQ(velSiteRules::CheckHostName("blog." + own), "");
}

// The path is written into a rewrite rule, the virtual host and settings.php, so the rule allows a
// small set of characters instead of escaping for each place. Slashes may stand only between
// non-empty segments.
TEST(SiteRules, UrlPaths)
{
    struct Case {
        const char* why;
        wxString path;
        bool valid;
    } cases[] = {
        {"no path: the root of the host", "", true},
        {"one segment", "shop", true},
        {"segments", "blog/2024/news", true},
        {"every character the rule allows", "a.b_c~d-E9", true},
        {"a space makes RewriteRule invalid", "my shop", false},
        {"a quote breaks settings.php", "it's", false},
        {"a double quote breaks the virtual host", "a\"b", false},
        {"a leading slash", "/shop", false},
        {"a trailing slash", "shop/", false},
        {"an empty segment", "a//b", false},
        {"the browser takes \"..\" away", "a/../b", false},
        {"and \".\"", ".", false},
        {"a query is no path", "shop?x=1", false},
        {"percent signs would be decoded", "a%20b", false},
        {"letters outside ASCII", wxString::FromUTF8("café"), false},
        {"a dollar sign is a back reference in RewriteRule", "a$1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const wxString message = velSiteRules::CheckUrlPath(c.path);
        EXPECT_EQ(message.empty(), c.valid) << message;
        if (!c.valid) {
            // The rejected path is quoted back unchanged, including quotes, spaces and letters
            // outside ASCII.
            EXPECT_EQ(FirstLine(message), ("Invalid URL path - '" + c.path + "'").utf8_string());
        }
    }
}

// The limit of 64 applies to the name as GRANT writes it, so "_" counts twice and the real maximum
// depends on the name.
TEST(SiteRules, DatabaseNames)
{
    // Adding "ab" in place of "a" gives 44 characters with 21 underscores, so 65. Twenty times
    // "ab_" plus "abcd" is exactly 64 characters, but its 20 underscores bring it to 84, which a
    // plain length check would miss.
    struct Case {
        const char* why;
        wxString name;
        bool valid;
    } cases[] = {
        {"an ordinary name", "blog", true},
        {"\"-\" and \".\" are quoted in every statement", "my-site.db", true},
        {"64 characters without \"_\"", wxString('a', 64), true},
        {"65 characters", wxString('a', 65), false},
        // GRANT writes "_" as "\_": 43 characters with 21 of them "_" make 64.
        {"\"_\" counts twice, and 64 fit", Repeat("a_", 21) + "a", true},
        {"one character too many", Repeat("a_", 21) + "ab", false},
        {"the name the old dialog let through", Repeat("ab_", 20) + "abcd", false},
        {"empty", "", false},
        {"a space", "my db", false},
        {"a backquote would end the quoted name", "a`b", false},
        {"letters outside ASCII", wxString::FromUTF8("café"), false},
        {"a wildcard of LIKE and GRANT", "a%b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const wxString message = velSiteRules::CheckDatabaseName(c.name);
        EXPECT_EQ(message.empty(), c.valid) << message;
        if (!c.valid) {
            // Unlike the host and URL path messages, this first line does not quote the name, so
            // it is the same for each refusal.
            EXPECT_EQ(FirstLine(message), "Invalid database name");
        }
    }
    // Seven characters, of which "_", "%" and the backslash each need a backslash in front: 7 + 3
    // = 10.
    EXPECT_EQ(velSiteRules::GrantLength("a_b%c\\d"), 10u);
}

} // namespace
