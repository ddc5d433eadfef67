#pragma once
// The authenticity check of a downloaded pattern package: its Authenticode
// signature must be valid AND the signer's certificate chain must end at one
// of the trust anchors pinned at build time (DRAVENOR_SIGNER_PINS). Only the
// pins decide whom we trust; the machine's root store does not.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/unique_handle.h"

namespace dravenor::sys {

// The message of a package that fails the check, followed by ": " and its name.
inline constexpr std::string_view kInvalidSignatureText = "病毒碼檔案的數位簽章無效";

// A package file that passed the check, held open so that nobody can change,
// replace or delete it until it has been started: the bytes that were checked
// are the bytes that run. Use:
//   auto held = VerifiedPackage::Open(path, pins);   // throws when not valid
//   start the process from path;
//   held.Release();                                  // then wait, delete
class VerifiedPackage {
public:
    // Opens the file with read sharing only, then checks it. Throws
    // dravenor::EUpdateError (message kInvalidSignatureText + ": " + path) when
    // the file cannot be opened, is not validly signed, or its chain does not
    // end at a pinned anchor; the file is then no longer held.
    // pins: SHA-256 hex strings (see ParsePins).
    static VerifiedPackage Open(const std::string& utf8Path, const std::vector<std::string>& pins);

    VerifiedPackage() noexcept = default;  // holds nothing

    bool IsHeld() const noexcept { return file_.IsValid(); }
    // Ends the hold (after the process was started).
    void Release() noexcept { file_.Reset(); }

private:
    explicit VerifiedPackage(UniqueFileHandle file) noexcept : file_(std::move(file)) {}
    UniqueFileHandle file_;
};

// DRAVENOR_SIGNER_PINS: SHA-256 hashes in hex, separated by ";", each of a CA
// certificate (its DER) or of a CA's public key (the DER of its
// SubjectPublicKeyInfo). Blanks around entries and empty entries are ignored;
// hex digits may be upper or lower case; the result is lower case. Throws
// dravenor::EUpdateError when an entry is not 64 hex digits: a mistyped pin
// must not quietly trust nobody or, worse, look like it trusts somebody.
std::vector<std::string> ParsePins(std::string_view semicolonSeparatedHex);

// What the two steps of the check found, for tests and diagnosis.
struct SignatureFindings {
    bool opened = false;             // the file could be opened with read sharing only
    long trustResult = -1;           // WinVerifyTrust's result; only 0 passes
    bool signerFound = false;        // a signer certificate was found in the signature
    bool chainEndsAtPin = false;     // its chain, built to pinned anchors only, is valid
    std::string anchorSha256;        // SHA-256 of the chain's root certificate, when built
    bool Passes() const noexcept { return opened && trustResult == 0 && signerFound && chainEndsAtPin; }
};

// Runs both steps on the file (opened with read sharing only, closed again).
SignatureFindings InspectPackageSignature(const std::string& utf8Path, const std::vector<std::string>& pins);

}  // namespace dravenor::sys
