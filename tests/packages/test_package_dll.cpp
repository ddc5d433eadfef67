// A DLL that the tests sign with the test signer and name like a package: it
// passes the signature check but cannot be started as a process.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) int DravenorTestPackageLibrary() { return 1; }
