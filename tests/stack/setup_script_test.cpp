// The stack's setup script: the command line the panel's installer driver
// uses, run with the stack's PHP against the stack's MariaDB.
#include "stack_sites.h"

#include "support/mariadb_server.h"

#include <gtest/gtest.h>

namespace {

// Lists the database's tables, sorted and joined by commas, so one string comparison covers the
// whole set. With no tables GROUP_CONCAT yields NULL, so an empty database reads "NULL" and not an
// empty string.
std::string Tables(TestStack& stack, const std::string& db)
{
    return stack.Sql("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM information_schema.TABLES "
                     "WHERE TABLE_SCHEMA = '" +
                     db + "'");
}

// Drops only line ends from the back, such as the newline that the database client adds; spaces
// and tabs stay.
std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

TEST(SetupScript, InstallsTablesAndAdministrator)
{
    TestStack& stack = TestStack::Shared();
    const StackSite site = MakeStackSite(stack, "setup");
    // Non-ASCII values travel as Base64 of their UTF-8 bytes.
    const ChildResult r = stack.Setup("Ünïcödé site", "Bjørn", "clear text pass", "bjorn@example.com",
                                      BaseUrl(stack, site.host));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_EQ(Trim(Tables(stack, site.db)), "users,variable,watchdog");
    // The administrator is the row with uid 1. The client separates columns with a tab and ends
    // the row with a newline.
    const std::string row = stack.Sql("SELECT name, mail FROM `" + site.db + "`.users WHERE uid = 1");
    EXPECT_EQ(row, "Bjørn\tbjorn@example.com\n");
    const std::string pass = Trim(stack.Sql("SELECT pass FROM `" + site.db + "`.users WHERE uid = 1"));
    EXPECT_NE(pass, "clear text pass");
    // The stored value is checked by verifying the password against it, and the wrong password
    // below shows that the check can also fail.
    EXPECT_TRUE(stack.PasswordVerifies("clear text pass", pass)) << pass;
    EXPECT_FALSE(stack.PasswordVerifies("another pass", pass));
    // The value is in PHP's serialized form, whose length counts bytes: the title has 12
    // characters, four of them two bytes long in UTF-8, which makes 16.
    EXPECT_EQ(stack.Sql("SELECT value FROM `" + site.db + "`.variable WHERE name = 'site_name'"),
              "s:16:\"Ünïcödé site\";\n");
}

TEST(SetupScript, StoresCarriedOverHashUnchanged)
{
    struct Case {
        const char* hash;
        const char* why;
    };
    // The hashes are passed where a clear password would go. Hashing them once more would make the
    // carried-over account's old password useless, so the column must hold exactly the same text.
    const Case cases[] = {
        {"$2y$10$iaJ8CPVzNnsTdRjKH34l8.T.FYKk9yTVNoitLlH3UEyS9YILGeGgG",
         "PHP bcrypt hash of another stack site"},
        {"$S$DOL6Tp5cvGnm1sEqVxB4vvUOWOdnu8BaFYuCl.vRfBpqcbVOqX1X", "salted hash of the CMS's 7.x sites"},
        {"5f4dcc3b5aa765d61d8327deb882cf99", "MD5 form of the CMS's 6.x sites"},
    };
    TestStack& stack = TestStack::Shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each hash gets a site of its own, because the script refuses a site that is already
        // installed.
        const StackSite site = MakeStackSite(stack, "hash");
        const ChildResult r =
            stack.Setup("Carried", "admin", c.hash, "a@example.com", BaseUrl(stack, site.host));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(Trim(stack.Sql("SELECT pass FROM `" + site.db + "`.users WHERE uid = 1")), c.hash);
    }
}

TEST(SetupScript, RejectsBadCommandLines)
{
    TestStack& stack = TestStack::Shared();
    const StackSite site = MakeStackSite(stack, "badargs");
    // These are the valid options. Most rows change or leave out just one of them, so the expected
    // message can have only one cause. The password option is a plain "-", which tells the script
    // to read it from standard input.
    const std::string b = "--baseurl=" + TestStack::Base64(BaseUrl(stack, site.host));
    const std::string p = "--profile=" + TestStack::Base64("velora");
    const std::string n = "--site_name=" + TestStack::Base64("Site");
    const std::string u = "--username=" + TestStack::Base64("admin");
    const std::string w = "--password=-";
    const std::string e = "--email=" + TestStack::Base64("a@example.com");
    struct Case {
        std::vector<std::string> args;
        const char* message;
        // Rows that give only arguments and a message use this valid password line; an empty
        // string as third value means that nothing is sent.
        std::string input = TestStack::Base64("pw") + "\n"; // the password's line
    };
    // The two profile rows differ: "../../etc" is refused as a name because it would lead out of
    // the profiles folder, while "standard" is a well-formed name without a profile behind it.
    const std::vector<Case> cases = {
        {{}, "usage: finishinst"},
        {{"install", p, n, u, w, e, b}, "usage: finishinst"},
        {{"finishinst", p, n, u, w, e}, "missing option --baseurl="},
        {{"finishinst", p, u, w, e, b}, "missing option --site_name="},
        {{"finishinst", p, n, u, w, e, b, "--color=" + TestStack::Base64("red")},
         "unknown argument '--color="},
        {{"finishinst", p, "--site_name=not*base64", u, w, e, b}, "--site_name is not Base64"},
        // Base64 of bytes that are no UTF-8 text.
        {{"finishinst", p, n, "--username=/w==", w, e, b}, "--username is not Base64 of UTF-8"},
        {{"finishinst", p, n, u, w, e, "--baseurl=" + TestStack::Base64("ftp://" + site.host + "/")},
         "invalid base URL"},
        {{"finishinst", "--profile=" + TestStack::Base64("../../etc"), n, u, w, e, b},
         "Invalid install profile"},
        {{"finishinst", "--profile=" + TestStack::Base64("standard"), n, u, w, e, b},
         "profile 'standard' not found"},
        {{"finishinst", p, n, u, w, e, b}, "must not be empty", ""},
        {{"finishinst", p, n, u, w, e, b}, "--password is not Base64", "not*base64\n"},
        // A password on the command line is refused: any user could read it there.
        {{"finishinst", p, n, u, "--password=" + TestStack::Base64("pw"), e, b},
         "the password is read from standard input"},
        {{"finishinst", p, n, u, "--password=", e, b}, "the password is read from standard input", ""},
    };
    for (const Case& c : cases) {
        // The command line is built here rather than through Setup, because these cases need
        // arguments that are missing or malformed.
        std::vector<std::string> argv = {stack.Path("php/bin/php"),
                                         stack.CodebaseDir() + "/scripts/velora-setup.php"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const ChildResult r = RunChild(argv, 60, {}, c.input);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of them left anything in the site's database.
    EXPECT_EQ(Trim(Tables(stack, site.db)), "NULL");
}

TEST(SetupScript, FailsWhenTheDatabaseCannotBeReached)
{
    TestStack& stack = TestStack::Shared();
    // The site's settings point at a port without a server while the stack's MariaDB keeps
    // running, so the failure must come from the port in the settings.
    const StackSite site = MakeStackSite(stack, "nodb", MariaDbServer::FreePort());
    const ChildResult r = stack.Setup("Site", "admin", "pw", "a@example.com", BaseUrl(stack, site.host));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot connect to database '" + site.db + "'"), std::string::npos) << r.err;
}

TEST(SetupScript, LeavesAnInstalledSiteAlone)
{
    TestStack& stack = TestStack::Shared();
    const StackSite site = MakeStackSite(stack, "twice");
    ASSERT_EQ(stack.Setup("First", "admin", "first pw", "a@example.com", BaseUrl(stack, site.host)).exitCode,
              0);
    // The ordered rows are kept as text and compared after the second run, which uses another name
    // and password, so a changed or added account would show.
    const std::string before = stack.Sql("SELECT uid, name, pass FROM `" + site.db + "`.users ORDER BY uid");

    const ChildResult r =
        stack.Setup("Second", "intruder", "second pw", "b@example.com", BaseUrl(stack, site.host));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already installed"), std::string::npos) << r.err;
    EXPECT_EQ(stack.Sql("SELECT uid, name, pass FROM `" + site.db + "`.users ORDER BY uid"), before);
}

TEST(SetupScript, InstallsTheSiteThatTheBaseUrlHostSelects)
{
    TestStack& stack = TestStack::Shared();
    const StackSite chosen = MakeStackSite(stack, "chosen");
    // The second site is the control: it must still be empty after the first one is installed.
    const StackSite other = MakeStackSite(stack, "other");
    // Upper case and a port-qualified URL with a path still find the folder.
    std::string upper = chosen.host;
    // The cast is needed because toupper is undefined for negative char values.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const ChildResult r = stack.Setup("Chosen", "admin", "pw", "a@example.com", BaseUrl(stack, upper, "sub"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The script reports the folder in its lower-case form although the URL gave the host in
    // capitals.
    EXPECT_NE(r.out.find("sites/" + chosen.host), std::string::npos) << r.out;
    EXPECT_EQ(Trim(Tables(stack, chosen.db)), "users,variable,watchdog");
    EXPECT_EQ(Trim(Tables(stack, other.db)), "NULL");
}
