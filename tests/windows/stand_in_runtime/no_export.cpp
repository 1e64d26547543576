// A client DLL without the environment export: a runtime this shell cannot use.
#include <windows.h>

extern "C" __declspec(dllexport) int StandInWithoutTheExport() { return 0; }
