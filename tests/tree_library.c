// A library that a tree may hold beside the launchers, which the start
// through the shell must not load by name.
__declspec(dllexport) int TreeLibrary(void) { return 0; }
