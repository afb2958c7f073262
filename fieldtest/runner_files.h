// The files of the runner's own folder: the launchers and the stand-ins that
// the trees are made of.
#pragma once
#include <string>

// The bytes of a file of the runner's folder, read once for the run, so
// that what is hashed is what every tree runs; null, with the error in
// GetLastError, where it could not be read.
const std::string *RunnerFile(const std::string &name);
