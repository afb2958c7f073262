#include "text.h"
#include "harness.h"

bool ParseUnsigned(const std::string &text, unsigned long long max, unsigned long long &value)
{
    if (text.empty())
        return false;
    unsigned long long parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = c - '0';
        if (digit > max || parsed > (max - digit) / 10)
            return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

// The length of the UTF-8 character at the start of bytes, and its code
// point; 0 where the bytes are none: a stray continuation, a lead byte
// without its followers, an overlong form, a surrogate, or beyond U+10FFFF.
static size_t Character(const unsigned char *bytes, size_t left, unsigned &point)
{
    unsigned char b = bytes[0];
    size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (!length || length > left)
        return 0;
    point = length == 1 ? b : b & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (bytes[i] & 0x3F);
    }
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

// A line break of its own, a control a terminal acts on, or a mark that
// reorders what follows it on the screen.
static bool Unsafe(unsigned point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

static std::string Escape(const char *form, unsigned value)
{
    char text[8];
    snprintf(text, sizeof(text), form, value);
    return text;
}

std::string Clean(const std::string &utf8)
{
    std::string clean;
    auto bytes = (const unsigned char *)utf8.data();
    for (size_t i = 0; i < utf8.size();) {
        unsigned point = 0;
        size_t length = Character(bytes + i, utf8.size() - i, point);
        if (!length)
            clean += Escape("\\x%02X", bytes[i]), length = 1;
        else if (Unsafe(point))
            clean += Escape("\\u%04X", point);
        else
            clean.append(utf8, i, length);
        i += length;
    }
    return clean;
}

// Some texts leave a place for a name (%1, or %1!s! with its form), which
// nobody fills here: the file in question stands in for the first, and a
// mark for the rest.
static std::wstring WithoutInserts(const std::wstring &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != L'%' || i + 1 >= text.size() || text[i + 1] < L'1' || text[i + 1] > L'9') {
            out += text[i];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && iswdigit(text[end]))
            end++;
        if (end < text.size() && text[end] == L'!' && text.find(L'!', end + 1) != std::wstring::npos)
            end = text.find(L'!', end + 1) + 1;
        out += text.compare(i, 2, L"%1") == 0 && !iswdigit(text[i + 2]) ? (out.empty() ? L"The file" : L"the file")
                                                                        : L"(not named)";
        i = end - 1;
    }
    return out;
}

// Windows breaks its longer texts into lines, and ends each with one: a
// report's line holds it whole.
static std::wstring OneLine(const std::wstring &text)
{
    std::wstring line;
    for (wchar_t c : text) {
        bool space = c == L'\r' || c == L'\n' || c == L' ';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != L' ')
            line += L' ';
    }
    while (!line.empty() && line.back() == L' ')
        line.pop_back();
    return line;
}

std::string MessageText(DWORD code)
{
    wchar_t *text = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             NULL, code, 0, (LPWSTR)&text, 0, NULL);
    std::wstring message = n ? std::wstring(text, n) : L"";
    LocalFree(text);
    return Utf8(WithoutInserts(OneLine(message)));
}

std::string Lower(const std::string &s)
{
    std::wstring wide = Wide(s);
    CharLowerBuffW(&wide[0], (DWORD)wide.size());
    return Utf8(wide);
}
