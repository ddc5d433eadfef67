#pragma once
// DRAVENOR_SIGNER_PINS as a value: the SHA-256 hashes that may vouch for a
// pattern package, each of a certificate (its DER) or of a public key (the
// DER of its SubjectPublicKeyInfo). Read once at start-up; the package check
// compares against it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravenor::authenticode {

class SignerPins {
public:
    // Hashes in hex, separated by ";". Blanks around entries and empty
    // entries are ignored; hex digits may be upper or lower case. Empty when
    // an entry is not 64 hex digits: a mistyped pin must not quietly trust
    // nobody or, worse, look like it trusts somebody.
    static std::optional<SignerPins> Parse(std::string_view semicolonSeparatedHex);

    SignerPins() = default;  // trusts nobody

    // Each pin as 64 lower-case hex digits, in the order of the setting.
    const std::vector<std::string>& Hex() const noexcept { return hex_; }
    // Whether a SHA-256 in lower-case hex is one of the pins.
    bool Contains(std::string_view sha256Hex) const noexcept;
    // The pins in the setting's form, ";"-separated.
    std::string Joined() const;

private:
    explicit SignerPins(std::vector<std::string> hex) noexcept : hex_(std::move(hex)) {}
    std::vector<std::string> hex_;
};

}  // namespace dravenor::authenticode
