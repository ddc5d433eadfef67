// Writes or deletes a Credential Manager entry as a user or an administrator
// would: credential.exe generic|domain TARGET USER PASSWORD stores a generic
// credential (what cmdkey /generic stores) or a domain password (what the
// system's NTLM uses for default credentials); credential.exe delete
// generic|domain TARGET removes it. Prints "ok" and exits 0 when done.
#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const bool remove = argc == 4 && std::wstring(argv[1]) == L"delete";
    if (argc != 5 && !remove) {
        std::fprintf(stderr, "usage: credential generic|domain TARGET USER PASSWORD | delete generic|domain TARGET\n");
        return 2;
    }
    const std::wstring kind = argv[remove ? 2 : 1];
    const DWORD type = kind == L"domain" ? CRED_TYPE_DOMAIN_PASSWORD : CRED_TYPE_GENERIC;
    if (remove) {
        if (!::CredDeleteW(argv[3], type, 0) && ::GetLastError() != ERROR_NOT_FOUND) {
            std::fprintf(stderr, "CredDeleteW failed: %lu\n", ::GetLastError());
            return 1;
        }
        std::printf("ok\n");
        return 0;
    }
    std::wstring password = argv[4];
    CREDENTIALW credential{};
    credential.Type = type;
    credential.TargetName = argv[2];
    credential.UserName = argv[3];
    // As cmdkey stores it: the password's UTF-16 bytes.
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(password.data());
    credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!::CredWriteW(&credential, 0)) {
        std::fprintf(stderr, "CredWriteW failed: %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
