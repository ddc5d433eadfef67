// The SHA-256 names by which pins name certificates and keys: the package
// signature, the version file's signature and the TLS server check all take
// them from sys/certificate_hash.h. Each row is a fixture certificate and the
// hashes its making script recorded with openssl, so a hash that names a key
// by other bytes than the DER of its SubjectPublicKeyInfo (an RSA or an EC
// key) fails here, not only as a pin that never matches.
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/certificate_hash.h"
#include "sys/crypto_handles.h"

namespace dravenor::sys {
namespace {

struct HashRow {
    const char* folder;  // under tests/fixtures
    const char* label;   // the .der file and its name in the folder's pins.txt
    bool hasCertificatePin;
};

std::string FixturePath(const HashRow& row, const std::string& file) {
    return std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fixtures/" + row.folder + "/" + file;
}

std::string Recorded(const HashRow& row, const std::string& kind) {
    std::ifstream file(FixturePath(row, "pins.txt"));
    std::string name, recordedKind, hex;
    while (file >> name >> recordedKind >> hex) {
        if (name == row.label && recordedKind == kind) return hex;
    }
    return {};
}

UniqueCertContext Load(const HashRow& row) {
    std::ifstream file(FixturePath(row, std::string(row.label) + ".der"), std::ios::binary);
    const std::vector<BYTE> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return UniqueCertContext(
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

class CertificateHash : public ::testing::TestWithParam<HashRow> {};

TEST_P(CertificateHash, NamesTheCertificateAndItsKeyAsTheFixturesRecorded) {
    const HashRow& row = GetParam();
    const UniqueCertContext certificate = Load(row);
    ASSERT_TRUE(certificate) << row.label;
    const std::string key = Recorded(row, "public-key");
    ASSERT_EQ(key.size(), 64u) << row.label;
    EXPECT_EQ(KeySha256(certificate.Get()), key);
    if (row.hasCertificatePin) {
        const std::string whole = Recorded(row, "certificate");
        ASSERT_EQ(whole.size(), 64u) << row.label;
        EXPECT_EQ(CertificateSha256(certificate.Get()), whole);
        EXPECT_NE(whole, key) << "a certificate and its key have names of their own";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CertificateHash,
                         ::testing::Values(HashRow{"signing", "test-ca", true}, HashRow{"signing", "publisher", true},
                                           HashRow{"signing", "ec-issuing-ca", true},
                                           HashRow{"signing", "under-ec-ca", true}, HashRow{"tls", "root", false},
                                           HashRow{"tls", "intermediate", false}),
                         [](const auto& tested) {
                             std::string name = std::string(tested.param.folder) + "_" + tested.param.label;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace dravenor::sys
