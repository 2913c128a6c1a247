// CCUtil: regular expressions, MD5 and Base64, ports, four-character codes
// and text wrapping.
#include "app/common.h"
#include "platform/port_probe.h"

#include <wx/base64.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/window.h>

#include <cstring>

namespace {

// MD5 as RFC 1321 describes it.
class Md5 {
public:
    // Takes input in pieces of any size. A full block is hashed at once, so between calls m_used
    // stays within 0 to 63.
    void Update(const unsigned char* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            m_block[m_used++] = data[i];
            if (m_used == 64) {
                Transform();
                m_used = 0;
            }
        }
        m_length += length;
    }

    void Final(unsigned char digest[16])
    {
        // Must be taken before the padding, because Update adds the padding bytes to m_length too.
        const uint64_t bits = m_length * 8;
        const unsigned char one = 0x80, zero = 0;
        Update(&one, 1);
        // Fills up to the last 8 bytes of a block. A 3-byte message holds 4 bytes after the 0x80
        // and gets 52 zeros. A 60-byte one holds 61, so 3 zeros complete that block and 56 more go
        // into the next.
        while (m_used != 56)
            Update(&zero, 1);
        unsigned char size[8];
        for (int i = 0; i < 8; ++i)
            size[i] = static_cast<unsigned char>(bits >> (8 * i));
        // These 8 bytes complete the block, so Update runs the last Transform here and m_state is
        // final when it is read below.
        Update(size, 8);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                digest[i * 4 + j] = static_cast<unsigned char>(m_state[i] >> (8 * j));
    }

private:
    static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Transform()
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t w[16];
        // Builds the words from single bytes, low byte first, so the result does not depend on the
        // machine's byte order.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m_block[i * 4]) | uint32_t(m_block[i * 4 + 1]) << 8 |
                   uint32_t(m_block[i * 4 + 2]) << 16 | uint32_t(m_block[i * 4 + 3]) << 24;
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Each round of 16 steps cycles through its own four shifts. For i = 17, g is 86 % 16
            // = 6 and the shift is S[1 * 4 + 1] = 9.
            const uint32_t next = b + Rotate(a + f + K[i] + w[g], S[(i / 16) * 4 + i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        // Adding to the old state, not replacing it, chains each block to those before it.
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    // Nothing resets these fields and Final mixes the padding into them, so one object serves for
    // one digest.
    uint32_t m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char m_block[64] = {};
    size_t m_used = 0;
    uint64_t m_length = 0;
};

} // namespace

namespace CCUtil {

// Replaces every match in place. False means that the expression did not compile or did not match,
// and text is then unchanged. In the replacement, "&" and backslash references such as "\1" stand
// for matched text, so literal ones need escaping.
bool RegexReplace(wxString& text, const wxString& regex, const wxString& replacement)
{
    wxRegEx re;
    if (!re.Compile(regex, wxRE_ADVANCED | wxRE_NEWLINE))
        return false;
    if (!re.Matches(text))
        return false;
    re.Replace(&text, replacement);
    return true;
}

// Makes text match itself inside an expression: "a.b" becomes "a\.b". A null character is written
// as an octal escape, so the pattern holds no raw null.
wxString EscapeRegex(const wxString& text)
{
    static const wxString special = "!$()*+.:<=>?[]\\^{}|";
    wxString result;
    result.reserve(text.length() * 2);
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar ch = *it;
        if (ch == 0)
            result << "\\000";
        else if (special.find(ch) != wxString::npos)
            result << '\\' << ch;
        else
            result << ch;
    }
    return result;
}

// Gives 32 lowercase hex digits, two for each digest byte. With length 0 the pointer is never
// read.
wxString MD5Hex(const void* bytes, size_t length)
{
    Md5 md5;
    md5.Update(static_cast<const unsigned char*>(bytes), length);
    unsigned char digest[16];
    md5.Final(digest);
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
    // The explicit length keeps a terminator out of the hash: "A" is hashed as the two bytes 41
    // 00.
    size_t length = 0;
    const wxCharBuffer buffer = utf16.cWC2MB(text.wc_str(), text.length(), &length);
    if (buffer.data())
        bytes.assign(buffer.data(), length);
    return MD5Hex(bytes.data(), bytes.size());
}

wxString Base64Encode(const void* bytes, size_t length)
{
    return wxBase64Encode(bytes, length);
}

// Accepts 1 to 65535 in decimal, with an optional sign: "+80" passes, while "-5" gets through the
// digit check and fails the range test.
bool IsValidPort(const wxString& text)
{
    if (text.empty())
        return false;
    size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.length())
        return false;
    // Refuses what ToLong might let through, such as the leading space in " 80".
    for (size_t i = start; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    long value = 0;
    if (!text.ToLong(&value))
        return false;
    return value > 0 && value < 65536;
}

// The answer holds only for the moment of the call, as another program may take or free the port
// right after.
bool IsPortBusy(int port)
{
    return !velPortProbe::CanListenOnTcpPort(port);
}

// Reads the code from its highest byte and stops at the first zero one: 0x41424300 gives "ABC",
// and 0 gives an empty string.
wxString FourCCToString(uint32_t code)
{
    wxString result;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char byte = static_cast<unsigned char>(code >> shift);
        if (byte == 0)
            break;
        result << wxUniChar(byte);
    }
    return result;
}

// Breaks between characters wherever the limit falls, not at spaces. A width of -1 means the
// control's current client width, and the control's own font does the measuring.
wxString WrapText(const wxString& text, wxWindow* control, int width)
{
    wxCHECK_MSG(control, text, "control != 0");
    if (width == -1)
        width = control->GetClientSize().GetWidth();
    const auto measure = [control](const wxString& s) { return control->GetTextExtent(s).GetWidth(); };
    if (measure(text) <= width)
        return text;

    wxString result, line;
    // Moves the character that went over the limit to a new line. With a limit of 30 and
    // characters 10 wide, "abcd" measures 40, so "abc" is finished and "d" starts the next line.
    const auto breakIfWide = [&] {
        // A single character wider than the limit stays on its own line.
        if (line.length() > 1 && measure(line) > width) {
            const wxUniChar last = line.Last();
            line.RemoveLast();
            result << line << "\n";
            line = last;
        }
    };
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        // Checking before every append means that line is over the limit by its last character at
        // most, so moving one character is enough.
        breakIfWide();
        line << *it;
    }
    // The last character may have pushed the last line over the limit too.
    breakIfWide();
    return result + line;
}

// Every character outside ASCII becomes one underscore, so different texts can give the same
// result.
std::string ToAscii(const wxString& text)
{
    std::string ascii;
    ascii.reserve(text.length());
    for (wxUniChar c : text)
        ascii += c.GetValue() < 128 ? static_cast<char>(c.GetValue()) : '_';
    return ascii;
}

} // namespace CCUtil
