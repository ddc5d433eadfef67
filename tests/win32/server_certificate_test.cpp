// The program's own check of a TLS server's certificate, one row per case,
// against the fixtures of scripts/make-tls-fixtures (tests/fixtures/tls).
// The test root is placed in the machine's ROOT store first, as an
// administrator would; the stranger root never is.
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exception.h"
#include "authenticode/signer_pins.h"
#include "tls/server_certificate.h"

namespace dravenor::net {
namespace {

std::vector<BYTE> Fixture(const std::string& label) {
    std::ifstream file(std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fixtures/tls/" + label + ".der",
                       std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Pin(const std::string& label) {
    std::ifstream file(std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fixtures/tls/pins.txt");
    std::string name, kind, hex;
    while (file >> name >> kind >> hex) {
        if (name == label) return hex;
    }
    ADD_FAILURE() << "no pin " << label;
    return {};
}

// The certificates a server sent, the first its own: a memory store as
// SChannel hands it over (the certificate's hCertStore holds the rest).
class SentChain {
public:
    explicit SentChain(const std::vector<std::string>& labels)
        : store_(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
        for (const std::string& label : labels) {
            const std::vector<BYTE> der = Fixture(label);
            PCCERT_CONTEXT added = nullptr;
            EXPECT_TRUE(::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                           leaf_ == nullptr ? &added : nullptr))
                << label;
            if (leaf_ == nullptr) leaf_ = added;
        }
    }
    ~SentChain() {
        if (leaf_ != nullptr) ::CertFreeCertificateContext(leaf_);
        ::CertCloseStore(store_, 0);
    }
    SentChain(const SentChain&) = delete;
    SentChain& operator=(const SentChain&) = delete;
    PCCERT_CONTEXT Leaf() const noexcept { return leaf_; }

private:
    HCERTSTORE store_;
    PCCERT_CONTEXT leaf_ = nullptr;
};

class ServerCertificate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::vector<BYTE> root = Fixture("root");
        const HCERTSTORE store =
            ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(),
                                                       static_cast<DWORD>(root.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                       nullptr));
        ::CertCloseStore(store, 0);
    }
};

struct CertificateCase {
    const char* what;
    std::vector<std::string> sent;  // the server's own certificate first
    std::string host;
    std::vector<std::string> pins;  // labels of pins.txt
    std::string refusal;            // empty: accepted
};

const char kUntrusted[] = "The server's certificate does not chain to a root this computer trusts";
const char kExpired[] = "The server's certificate has expired or is not yet valid";
const char kNotPinned[] = "The server's certificate matches none of the pinned keys";

TEST_F(ServerCertificate, Table) {
    const std::vector<CertificateCase> cases = {
        {"a chain to the trusted root", {"good", "intermediate", "root"}, "localhost", {}, ""},
        {"the root left out: found in ROOT", {"good", "intermediate"}, "localhost", {}, ""},
        {"the host name in another letter case", {"good", "intermediate"}, "LocalHost", {}, ""},
        {"a certificate for another name",
         {"wrong-name", "intermediate"},
         "localhost",
         {},
         "The server's certificate is not for the host localhost"},
        {"a name that only ends like the certificate's",
         {"good", "intermediate"},
         "notlocalhost",
         {},
         "The server's certificate is not for the host notlocalhost"},
        {"expired", {"expired", "intermediate"}, "localhost", {}, kExpired},
        // Wine's policy check passes a chain whose issuer is found nowhere: the
        // chain's own status must refuse it.
        {"the intermediate missing (a partial chain)", {"good"}, "localhost", {}, kUntrusted},
        {"a root nobody placed in ROOT", {"stranger-leaf", "stranger-root"}, "localhost", {}, kUntrusted},
        {"a stranger's root of the trusted root's name, sent along",
         {"stranger-leaf", "stranger-root", "root"},
         "localhost",
         {},
         kUntrusted},
        {"self-signed", {"self-signed"}, "localhost", {}, kUntrusted},
        // Pins narrow a trusted chain; any level's key will do.
        {"pinned leaf key", {"good", "intermediate"}, "localhost", {"leaf"}, ""},
        {"pinned intermediate key", {"good", "intermediate"}, "localhost", {"intermediate"}, ""},
        {"pinned root key, root not sent", {"good", "intermediate"}, "localhost", {"root"}, ""},
        {"one of several pins", {"good", "intermediate"}, "localhost", {"root", "leaf"}, ""},
        // A pin names a public key, not a certificate's bytes.
        {"a pin of the certificate's own hash", {"good", "intermediate"}, "localhost", {"good"}, kNotPinned},
        {"pinned, but for the stranger's chain", {"stranger-leaf", "stranger-root"}, "localhost", {"leaf"}, kUntrusted},
        {"pinned key, wrong name",
         {"wrong-name", "intermediate"},
         "localhost",
         {"leaf"},
         "The server's certificate is not for the host localhost"},
    };
    for (const CertificateCase& c : cases) {
        std::string pinText;
        for (const std::string& label : c.pins) pinText += Pin(label) + ";";
        const std::optional<authenticode::SignerPins> pins = authenticode::SignerPins::Parse(pinText);
        ASSERT_TRUE(pins.has_value()) << c.what;
        const SentChain chain(c.sent);
        ASSERT_NE(chain.Leaf(), nullptr) << c.what;
        std::string refusal;
        try {
            CheckServerCertificate(chain.Leaf(), c.host, TlsPolicy{pins->Hex()});
        } catch (const core::NetworkError& error) {
            refusal = error.Message();
        }
        EXPECT_EQ(refusal, c.refusal) << c.what;
    }
}

// A certificate that is not for server authentication, or one issued by a
// certificate that is no CA, is refused, whatever the message says.
TEST_F(ServerCertificate, RefusesWhatNoServerMayPresent) {
    for (const std::vector<std::string>& sent : std::vector<std::vector<std::string>>{
             {"client-only", "intermediate"}, {"under-leaf", "good", "intermediate"}}) {
        const SentChain chain(sent);
        std::string refusal;
        try {
            CheckServerCertificate(chain.Leaf(), "localhost", TlsPolicy{});
        } catch (const core::NetworkError& error) {
            refusal = error.Message();
        }
        EXPECT_NE(refusal, "") << sent[0];
        EXPECT_EQ(refusal.rfind("The server's certificate", 0), 0u) << refusal;
    }
}

}  // namespace
}  // namespace dravenor::net
