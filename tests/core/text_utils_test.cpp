// Pure text helpers: ports, regex escaping and replacement, digests, codes.
#include "core/common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One text and the verdict expected for it. A port passes when its value lies from 1 to 65535, so
// the cases sit on both sides of each limit: 0 and 1, 65535 and 65536.
struct PortCase {
    const char* text;
    bool valid;
};

TEST(CommonText, IsValidPort)
{
    const PortCase cases[] = {
        {"1", true},     {"80", true},     {"65535", true},
        {"+8080", true},                                                       // an optional sign is allowed
        {"0", false},    {"65536", false}, {"-80", false},                     // converts, but not above zero
        {"", false},     {"+", false},                                         // a sign alone is no number
        {"80a", false},  {" 80", false},                                       // no blanks around the digits
        {"80 ", false},  {"0x50", false},  {"99999999999999999999999", false}, // does not fit an integer
    };
    // The quotes in the failure message make an empty text or a stray blank visible.
    for (const PortCase& c : cases)
        EXPECT_EQ(CCUtil::IsValidPort(c.text), c.valid) << "'" << c.text << "'";
}

TEST(CommonText, EscapeRegex)
{
    const struct {
        // Held as wxString, not as a C string, so that the case with an embedded zero byte keeps
        // its explicit length of 3. Its expected form is six characters: a, a backslash, three
        // zeros, b.
        wxString text;
        wxString escaped;
    } cases[] = {
        {"blog.localhost", "blog\\.localhost"},
        {"my-site/path_1", "my-site/path_1"}, // hyphens and slashes stay
        {"!$()*+.:<=>?[]\\^{}|", "\\!\\$\\(\\)\\*\\+\\.\\:\\<\\=\\>\\?\\[\\]\\\\\\^\\{\\}\\|"},
        {wxString("a\0b", 3), "a\\000b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCUtil::EscapeRegex(c.text), c.escaped) << c.text;
}

TEST(CommonText, EscapedTextMatchesItselfLiterally)
{
    // Used unescaped, this pattern would not find its own text: "b+c" asks for b directly followed
    // by c, while the text has a plus sign between them.
    const wxString host = "a.b+c(d)[e]{2}|f^$";
    wxString text = "x " + host + " y axb+c";
    EXPECT_TRUE(CCUtil::RegexReplace(text, CCUtil::EscapeRegex(host), "HOST"));
    EXPECT_EQ(text, "x HOST y axb+c");
}

TEST(CommonText, RegexReplace)
{
    const struct {
        const char* text;
        const char* regex;
        const char* replacement;
        // False both when nothing matches and when the regex does not compile; the text must then
        // stay as it was.
        bool matched;
        const char* result;
    } cases[] = {
        {"Listen 80\nListen 8080\n", "^Listen [0-9]+$", "Listen 81", true, "Listen 81\nListen 81\n"},
        // "." does not cross a line break in newline-sensitive mode
        {"a=1\nb=2\n", "a=.*", "a=9", true, "a=9\nb=2\n"},
        {"port = 3306;", "port = ([0-9]+)", "port = <\\1>", true, "port = <3306>;"},
        {"abc", "x", "y", false, "abc"},
        {"abc", "(", "y", false, "abc"}, // does not compile
    };
    for (const auto& c : cases) {
        // RegexReplace changes its argument in place, so each case works on a copy of its own.
        wxString text = c.text;
        EXPECT_EQ(CCUtil::RegexReplace(text, c.regex, c.replacement), c.matched) << c.regex;
        EXPECT_EQ(text, c.result) << c.regex;
    }
}

TEST(CommonText, MD5OfBytes)
{
    const struct {
        // MD5 pads with one marker byte and an eight-byte length to a multiple of 64. 55 bytes
        // just fill one block (55 + 1 + 8 = 64), while 56 spill into a second.
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        // lengths around the padding boundary and several blocks
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCUtil::MD5Hex(c.bytes.data(), c.bytes.size()), c.digest) << c.bytes.size() << " bytes";
}

TEST(CommonText, MD5OfTextDigestsUtf16LittleEndian)
{
    const struct {
        // The last text is split into two literals because a hex escape takes every hex digit
        // after it: the "c" of "code" would otherwise join \xaf.
        wxString text;
        // For "abc" the digest covers six bytes, 61 00 62 00 63 00; the UTF-8 digest covers three
        // and equals the one in MD5OfBytes.
        const char* utf16Digest;
        const char* utf8Digest;
    } cases[] = {
        {"abc", "ce1473cf80c6b3fda8e3dfc006adc315", "900150983cd24fb0d6963f7d28e17f72"},
        {"localhost", "88b7319ca54e5c478687970fc5996297", "421aa90e079fa326b6494f812ad13e79"},
        {wxString::FromUTF8("\xc3\x9cn\xc3\xaf"
                            "code \xe2\x82\xac"),
         "2c874462d48358254f8c24e33455c34d", "7bfc8a770b5b015ffe12248b9f8c9e7d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCUtil::MD5Hex(c.text), c.utf16Digest);
        const wxScopedCharBuffer utf8 = c.text.utf8_str();
        EXPECT_EQ(CCUtil::MD5Hex(utf8.data(), utf8.length()), c.utf8Digest);
    }
}

TEST(CommonText, Base64Encode)
{
    const struct {
        std::string bytes;
        // Null where only the absence of line breaks is checked, not the exact text.
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfa\xfb\xfc\xfd\xfe\xff", 6), "+vv8/f7/"}, // the last two alphabet letters
        {std::string(100, 'a'), nullptr},                         // long input: no line breaks
    };
    for (const auto& c : cases) {
        const wxString encoded = CCUtil::Base64Encode(c.bytes.data(), c.bytes.size());
        if (c.encoded)
            EXPECT_EQ(encoded, c.encoded);
        else
            EXPECT_EQ(encoded.find_first_of("\r\n"), wxString::npos);
    }
}

TEST(CommonText, FourCCToString)
{
    const struct {
        // The highest byte gives the first character: 0x72 0x75 0x6E 0x20 reads "run ". In
        // 0x73740070 the zero byte cuts off the 0x70 after it.
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x72756E20, "run "},
        {0x6E6F7452, "notR"},
        {0x4E412020, "NA  "},
        {0x73740070, "st"}, // a zero byte ends the text
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCUtil::FourCCToString(c.code), c.text);
}

} // namespace
