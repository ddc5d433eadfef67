// Places a test root certificate (a DER file) in the machine's ROOT store,
// as an administrator would: add_root.exe FILE. With --remove it takes that
// certificate out again. Prints "ok" and exits 0 when done.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    const bool remove = argc == 3 && std::wstring(argv[1]) == L"--remove";
    if (argc != 2 && !remove) {
        std::fprintf(stderr, "usage: add_root [--remove] FILE.der\n");
        return 2;
    }
    std::ifstream file(argv[argc - 1], std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fprintf(stderr, "cannot read the certificate\n");
        return 1;
    }
    const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr) {
        std::fprintf(stderr, "cannot open ROOT: %lu\n", ::GetLastError());
        return 1;
    }
    PCCERT_CONTEXT added = nullptr;
    BOOL done = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (done && remove)
        done = ::CertDeleteCertificateFromStore(added);  // frees `added`
    else if (added != nullptr)
        ::CertFreeCertificateContext(added);
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!done) {
        std::fprintf(stderr, "failed: %lu\n", error);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
