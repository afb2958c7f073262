// What the runner shows of text from outside, and how it reads numbers
// from there.
#include <gtest/gtest.h>
#include "text.h"

// Nothing shown may end a line, or reorder one, where the runner did not;
// everything else is shown as it is.
TEST(Clean, ShowsWhatCouldForgeALineAsAnEscape)
{
    const struct {
        std::string raw, shown;
    } texts[] = {
        {"pid=1\rPASS: a case", "pid=1\\u000DPASS: a case"},
        {"a\nb", "a\\u000Ab"},
        {"\x1B[2J", "\\u001B[2J"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\t\x7F", "\\u0009\\u007F"},
        {"next\xC2\x85line", "next\\u0085line"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"\xE2\x80\xAE" "txt.exe", "\\u202Etxt.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA6\xE2\x81\xA9", "\\u061C\\u200E\\u200F\\u2066\\u2069"},
        // Bytes that are no UTF-8: alone, a lead without its follower, an
        // overlong CR, a surrogate, beyond U+10FFFF.
        {"\xFF", "\\xFF"},
        {"\xC3(", "\\xC3("},
        {"\xC0\x8D", "\\xC0\\x8D"},
        {"\xE0\x80\x8D", "\\xE0\\x80\\x8D"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xE2\x80", "\\xE2\\x80"},
        {"C:\\Users\\J\xC3\xBCrgen\\\xD0\x9F\xD1\x80\xD0\xBE \xE6\xB8\xAC \xF0\x9F\x98\x80",
         "C:\\Users\\J\xC3\xBCrgen\\\xD0\x9F\xD1\x80\xD0\xBE \xE6\xB8\xAC \xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto &t : texts)
        EXPECT_EQ(Clean(t.raw), t.shown) << t.shown;
}

TEST(ParseUnsigned, TakesDecimalDigitsUpToTheMost)
{
    const struct {
        const char *text;
        unsigned long long most;
        bool parsed;
        unsigned long long value;
    } numbers[] = {
        {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, false, 0},
        {"99999999999", 0xFFFFFFFF, false, 0},
        {"99999999999999999999999", 0xFFFFFFFFFFFFFFFF, false, 0},
        {"18446744073709551615", 0xFFFFFFFFFFFFFFFF, true, 0xFFFFFFFFFFFFFFFF},
        {"0", 0xFFFFFFFF, true, 0},
        {"0000000000000000000000042", 0xFFFFFFFF, true, 42},
        {"", 0xFFFFFFFF, false, 0},
        {"12a", 0xFFFFFFFF, false, 0},
        {"-1", 0xFFFFFFFF, false, 0},
        {"+1", 0xFFFFFFFF, false, 0},
        {" 1", 0xFFFFFFFF, false, 0},
        {"1 ", 0xFFFFFFFF, false, 0},
        {"0x10", 0xFFFFFFFF, false, 0},
        {"2", 1, false, 0},
    };
    for (const auto &n : numbers) {
        unsigned long long value = 7;
        EXPECT_EQ(ParseUnsigned(n.text, n.most, value), n.parsed) << n.text;
        EXPECT_EQ(value, n.parsed ? n.value : 7) << n.text;
    }
}

// Windows' texts end with a line break, and the longer ones hold more.
TEST(MessageText, IsOneLine)
{
    for (DWORD code : {(DWORD)ERROR_FILE_NOT_FOUND, (DWORD)ERROR_BAD_EXE_FORMAT, (DWORD)786, (DWORD)0x800B0100}) {
        std::string text = MessageText(code);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
        EXPECT_EQ(text.find('%'), std::string::npos) << code << ": " << text;
        EXPECT_TRUE(text.empty() || text.back() != ' ') << code << ": " << text;
    }
    EXPECT_NE(MessageText(ERROR_FILE_NOT_FOUND), "");
}
