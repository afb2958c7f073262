// A program's image digest as Authenticode computes it, the same before and
// after signing: what the build compiles into the runner of each program of
// its folder (cmake/pe.py computes the same), and what the runner checks
// the files beside it against.
#pragma once
#include <string>

// SHA-256, in lower-case hexadecimal, over the file without its CheckSum
// field, the certificate table's entry in the data directory, and the
// certificate table itself, zeros added up to a multiple of 8 bytes as a
// signer adds them before the table. Empty where the file is no Windows
// program, or names a table that does not lie whole at its end.
std::string ImageDigest(const std::string &file);
