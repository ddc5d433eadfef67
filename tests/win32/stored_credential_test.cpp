// The Basic credential of a proxy as the Credential Manager holds it: written
// here with CredWriteW as cmdkey writes it (the password's UTF-16 bytes), read
// back through the program's own reader.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "proxy/sign_in_means.h"

namespace dravenor::net {
namespace {

const wchar_t kTarget[] = L"DravenorUpdate:proxy.test.invalid:3128";

struct StoredForTheTest {
    StoredForTheTest(const wchar_t* user, std::wstring password, DWORD type = CRED_TYPE_GENERIC) : type_(type) {
        CREDENTIALW credential{};
        credential.Type = type;
        credential.TargetName = const_cast<wchar_t*>(kTarget);
        credential.UserName = const_cast<wchar_t*>(user);
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(password.data());
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        EXPECT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
    }
    ~StoredForTheTest() { ::CredDeleteW(kTarget, type_, 0); }
    DWORD type_;
};

TEST(StoredCredential, ReadAsCmdkeyStoresIt) {
    const std::string target = "DravenorUpdate:proxy.test.invalid:3128";
    EXPECT_EQ(ReadStoredCredential(target), std::nullopt);
    {
        // Non-ASCII in both, a colon in the password: all of it comes back as UTF-8.
        const StoredForTheTest stored(L"CORP\\j\u00fcrgen", L"p\u00e4ss:w\u00f6rd");
        const std::optional<StoredCredential> read = ReadStoredCredential(target);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->user, "CORP\\j\xc3\xbcrgen");
        EXPECT_EQ(read->password, "p\xc3\xa4ss:w\xc3\xb6rd");
        // Another target is another credential.
        EXPECT_EQ(ReadStoredCredential("DravenorUpdate:proxy.test.invalid:3129"), std::nullopt);
    }
    {
        // A domain password of that target is not the generic credential Basic uses.
        const StoredForTheTest stored(L"alice", L"secret", CRED_TYPE_DOMAIN_PASSWORD);
        EXPECT_EQ(ReadStoredCredential(target), std::nullopt);
    }
    EXPECT_EQ(ReadStoredCredential(target), std::nullopt);
}

}  // namespace
}  // namespace dravenor::net
