// Text from outside the runner (a stand-in's values, paths, streams,
// Windows' messages), made safe to show and to read back.
#pragma once
#include <windows.h>
#include <string>

// Decimal digits alone, at most max: no sign, space or other character,
// and not empty. Leading zeros are allowed.
bool ParseUnsigned(const std::string &text, unsigned long long max, unsigned long long &value);

// The text with what could break or reorder a line shown as an escape:
// C0 and C1 controls, DEL, U+2028, U+2029 and the bidirectional controls
// as \u and four hexadecimal digits (a CR is \u000D), and a byte that is
// not part of a UTF-8 character as \x and two (\xFF). A backslash stays as
// it is, so that paths read as Windows writes them.
std::string Clean(const std::string &utf8);

// Windows' text for a code on one line, without its inserts; empty where
// Windows has none.
std::string MessageText(DWORD code);

// Windows compares file names without regard to case.
std::string Lower(const std::string &s);
