// The launchers under test and what each must start.
#pragma once
#include <ostream>
#include <string>
#include "targets.h"

struct Deliverable {
    const char *name;
    const char *target;             // relative to the tree's top folder
};

const Deliverable DELIVERABLES[] = {
    {"startproduct", PRODUCT_TARGET},
    {"startsetup", SETUP_TARGET},
};

// Names the parameter in test names and messages, instead of its bytes.
inline void PrintTo(const Deliverable &d, std::ostream *out) { *out << d.name; }
