// CCUtil: regular expressions, MD5 and Base64, ports and four-character codes.
#include "core/common.h"
#include "platform/port_probe.h"

#include <wx/base64.h>
#include <wx/log.h>
#include <wx/regex.h>

#include <md5.h>

namespace CCUtil {

bool RegexReplace(wxString& text, const wxString& regex, const wxString& replacement)
{
    wxRegEx re;
    // With the newline flag, ^ and $ also match at line breaks and a dot does not cross them, so
    // an expression can address single lines of a file.
    if (!re.Compile(regex, wxRE_ADVANCED | wxRE_NEWLINE))
        return false;
    if (!re.Matches(text))
        return false;
    re.Replace(&text, replacement);
    return true;
}

wxString EscapeRegex(const wxString& text)
{
    static const wxString special = "!$()*+.:<=>?[]\\^{}|";
    wxString result;
    result.reserve(text.length() * 2);
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar ch = *it;
        // A NUL is written out as the four characters \000; the special characters get one
        // backslash, so "a.b" becomes "a\.b".
        if (ch == 0)
            result << "\\000";
        else if (special.find(ch) != wxString::npos)
            result << '\\' << ch;
        else
            result << ch;
    }
    return result;
}

wxString MD5Hex(const void* bytes, size_t length)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, static_cast<const uint8_t*>(bytes), length);
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    wxString hex;
    for (unsigned char byte : digest)
        hex << wxString::Format("%02x", byte);
    return hex;
}

wxString MD5Hex(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length() * 2);
    // UTF-16LE: characters beyond the BMP become surrogate pairs.
    const wxMBConvUTF16LE utf16;
    size_t length = 0;
    // The hashed length is what the converter reports, because a character takes two bytes or, as
    // a surrogate pair, four.
    const wxCharBuffer buffer = utf16.cWC2MB(text.wc_str(), text.length(), &length);
    if (buffer.data())
        bytes.assign(buffer.data(), length);
    return MD5Hex(bytes.data(), bytes.size());
}

wxString Base64Encode(const void* bytes, size_t length)
{
    return wxBase64Encode(bytes, length);
}

bool IsValidPort(const wxString& text)
{
    if (text.empty())
        return false;
    size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.length())
        return false;
    // ToLong() alone would accept leading blanks, so every character after the sign must be a
    // digit.
    for (size_t i = start; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    long value = 0;
    if (!text.ToLong(&value))
        return false;
    // The sign is judged here: "+80" passes as 80, while "-80" has valid digits but falls below
    // the range, as does "0".
    return value > 0 && value < 65536;
}

bool IsPortBusy(int port)
{
    return !velPortProbe::CanListenOnTcpPort(port);
}

wxString FourCCToString(uint32_t code)
{
    wxString result;
    // Goes from the top byte down: 0x72756E20 gives "r", "u", "n" and a blank. A zero byte ends
    // the text, so 0x61620000 gives "ab".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char byte = static_cast<unsigned char>(code >> shift);
        if (byte == 0)
            break;
        result << wxUniChar(byte);
    }
    return result;
}

std::string ToAscii(const wxString& text)
{
    std::string ascii;
    ascii.reserve(text.length());
    // One character in gives one byte out, so "é1" becomes "_1" and positions are kept.
    for (wxUniChar c : text)
        ascii += c.GetValue() < 128 ? static_cast<char>(c.GetValue()) : '_';
    return ascii;
}

} // namespace CCUtil
