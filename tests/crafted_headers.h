// Launcher files with one fault planted in their headers, of the kinds that
// lead astray a reader who takes a header on trust: counts, sizes and
// addresses that reach past the file's end or wrap around 4 GiB, tables
// and names without their end, entries that share their bytes. The form
// reader must fail each with its reason, and read nothing outside the file.
#pragma once
#include <string>
#include <vector>

struct CraftedHeader {
    const char *name;
    // Plants the fault in a copy of a launcher's well-formed file, of
    // either width.
    void (*plant)(std::string &file);
    const char *reason;   // what one of the form's faults says of it
};

extern const std::vector<CraftedHeader> CRAFTED_HEADERS;

// The launcher's bytes with the named fault planted in them.
std::string Crafted(const std::string &file, const char *name);
