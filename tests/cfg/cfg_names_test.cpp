// Member-name lists and the environment-variable expansion of values.
#include "cfg/cfg.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> AllNames(velICfgMemberNameList& list, size_t limit = 20)
{
    std::vector<std::string> names;
    while (!list.GetName().empty() && names.size() < limit) {
        names.push_back(list.GetName().ToStdString());
        list.Next();
    }
    return names;
}

struct NamesCase {
    const char* text;
    std::vector<std::string> names;
};

TEST(CfgMemberNameList, SplitsOnBlanksAndBarsAndSkipsComments)
{
    const NamesCase cases[] = {
        {"a | b | c", {"a", "b", "c"}},
        // Extra blanks and repeated bars name the same members.
        {"   a|b  ||  c   ", {"a", "b", "c"}},
        {"a\t|\tb", {"a", "b"}},
        // A parenthesised token is skipped up to its ")", with the separators after it.
        {"(comment) a | b", {"a", "b"}},
        {"a | (two words) b | (x)(y) c", {"a", "b", "c"}},
        // An unterminated comment runs to the end.
        {"a | (never closed b | c", {"a"}},
        {"", {}},
        {" | | ", {}},
        {"single", {"single"}},
    };
    for (const NamesCase& c : cases) {
        velCfgMemberNameList list(c.text);
        EXPECT_EQ(AllNames(list), c.names) << "text: '" << c.text << "'";
    }
}

TEST(CfgMemberNameList, ArrayListCountsFromZero)
{
    velCfgArrayMemberNameList list;
    EXPECT_EQ(AllNames(list, 12),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

class CfgEnvVars : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxSetEnv("VEL_CFG_VAR", "/opt/stack");
        wxUnsetEnv("VEL_CFG_UNSET");
    }
    void TearDown() override { wxUnsetEnv("VEL_CFG_VAR"); }
};

TEST_F(CfgEnvVars, ExpandsKnownVariablesAndLeavesTheRest)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%VEL_CFG_VAR%/apache", "/opt/stack/apache"},
        {"$VEL_CFG_VAR/apache", "/opt/stack/apache"},
        {"${VEL_CFG_VAR}/apache", "/opt/stack/apache"},
        {"$(VEL_CFG_VAR)/apache", "/opt/stack/apache"},
        {"a%VEL_CFG_VAR%b$VEL_CFG_VAR", "a/opt/stackb/opt/stack"},
        // Unknown variables stay exactly as written.
        {"%VEL_CFG_UNSET%", "%VEL_CFG_UNSET%"},
        {"${VEL_CFG_UNSET}/x", "${VEL_CFG_UNSET}/x"},
        {"$(VEL_CFG_UNSET)", "$(VEL_CFG_UNSET)"},
        // Lone signs are not variables.
        {"50%", "50%"},
        {"100% done", "100% done"},
        {"%%", "%%"},
        {"cost $", "cost $"},
        // A backslash makes the sign literal and is dropped; other backslashes stay.
        {"\\%VEL_CFG_VAR%", "%VEL_CFG_VAR%"},
        {"\\$VEL_CFG_VAR", "$VEL_CFG_VAR"},
        {"C:\\stack\\apache\\bin\\", "C:\\stack\\apache\\bin\\"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velExpandEnvVars(c.in), wxString(c.out)) << "input: " << c.in;
}

TEST_F(CfgEnvVars, EscapedTextExpandsBackToItself)
{
    const char* values[] = {
        "%VEL_CFG_VAR%", "$VEL_CFG_VAR", "${VEL_CFG_VAR}", "\\%VEL_CFG_VAR%", "\\\\$x", "C:\\dir\\",
        "50% of $",      "\\",           "plain",
    };
    for (const char* v : values)
        EXPECT_EQ(velExpandEnvVars(velEscapeEnvVars(v)), wxString(v)) << "value: " << v;
}

} // namespace
