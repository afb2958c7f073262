// A DLL for the install tests: a Windows PE image that is not a program.
__declspec(dllexport) int Fixture(void) { return 0; }
