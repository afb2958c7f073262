// The launchers under test and what each must start.
#pragma once
#include <ostream>
#include <string>

struct Deliverable {
    const char *name;
    const char *target;             // relative to the tree's top folder
};

const Deliverable DELIVERABLES[] = {
    {"startproduct", "files\\program files\\Tervalo\\Lumivale 4\\Lumivale 4.exe"},
    {"startsetup", "files\\setup.exe"},
};

// Names the parameter in test names and messages, instead of its bytes.
inline void PrintTo(const Deliverable &d, std::ostream *out) { *out << d.name; }
