// SHA-256, which Windows 2000's CryptoAPI lacks.
#pragma once
#include <string>

std::string Sha256Hex(const std::string &bytes);
