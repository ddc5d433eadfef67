// The pattern package's authenticity check, on packages signed at build time
// (tests/packages): who may sign, what a change to the file does, and that the
// checked file stays as it was until it has been started.
#include <windows.h>

#include <gtest/gtest.h>

#include <wintrust.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/exception.h"
#include "sys/process.h"
#include "sys/signature.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "test_packages.h"

namespace dravenor::sys {
namespace {

std::vector<std::string> BuildPins() { return ParsePins(DRAVENOR_SIGNER_PINS).value_or(std::vector<std::string>{}); }

// A fresh folder per test, as an install folder would be; removed afterwards.
class PackageFolder {
public:
    PackageFolder() {
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = Narrow(temp) + "dravenor-signature-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
        for (char& c : path_) {
            if (c == '/') c = '-';
        }
        ::CreateDirectoryW(Widen(path_).c_str(), nullptr);
    }
    ~PackageFolder() {
        WIN32_FIND_DATAW entry;
        const std::wstring folder = Widen(path_);
        {
            const sys::UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
            if (search) {
                do {
                    ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
                } while (::FindNextFileW(search.Get(), &entry));
            }
        }
        ::RemoveDirectoryW(folder.c_str());
    }
    const std::string& Path() const { return path_; }
    // The name the updater gives a downloaded package: install path, "/LPT$", version, ".exe".
    std::string Place(const char* source, const std::string& version) const {
        const std::string target = path_ + "/LPT$" + version + ".exe";
        EXPECT_TRUE(::CopyFileW(Widen(source).c_str(), Widen(target).c_str(), FALSE)) << source;
        return target;
    }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

bool Exists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::string& path) {
    std::string bytes;
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

// Opening for writing, as anyone who wanted to swap the checked bytes would.
DWORD OpenForWritingError(const std::string& path) {
    HANDLE file =
        ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(file);
    return ERROR_SUCCESS;
}

TEST(SignaturePins, TestBuildsPinOneCertificateAtEachLevel) {
    // The configure step reads the hashes that the fixture script recorded with openssl.
    EXPECT_EQ(BuildPins(),
              (std::vector<std::string>{DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, DRAVENOR_TEST_PIN_VENDOR_CA_PUBLIC_KEY,
                                        DRAVENOR_TEST_PIN_PUBLISHER_PUBLIC_KEY}));
}

TEST(SignaturePins, ParsesSemicolonSeparatedHexInAnyCase) {
    const std::string a(64, 'a'), b = "0123456789ABCDEFabcdef0123456789abcdef0123456789ABCDEF0123456789";
    EXPECT_EQ(ParsePins(""), std::vector<std::string>{});
    EXPECT_EQ(ParsePins(" ; ;"), std::vector<std::string>{});
    EXPECT_EQ(ParsePins(a), std::vector<std::string>{a});
    EXPECT_EQ(ParsePins(" " + a + " ;\t" + b + ";"),
              (std::vector<std::string>{a, "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789"}));
}

TEST(SignaturePins, RejectsEntriesThatAreNotSha256Hex) {
    const std::string good(64, 'f');
    for (const std::string& bad :
         {std::string(63, 'f'), std::string(65, 'f'), "0x" + std::string(62, 'f'), std::string(63, 'f') + "g",
          good.substr(0, 32) + " " + good.substr(32), good + ";" + good.substr(1)}) {
        EXPECT_FALSE(ParsePins(bad).has_value()) << bad;
    }
}

using Clock = std::chrono::system_clock;
// Midnight UTC on 1 January of `year`, for a clock that is wrong.
Clock::time_point NewYear(int year) {
    const std::chrono::sys_days day = std::chrono::year(year) / std::chrono::January / 1;
    return Clock::time_point(day.time_since_epoch());
}

struct SignatureRow {
    const char* label;
    const char* package;  // nullptr: no file at all
    std::vector<std::string> pins;
    SignatureRefusal refusal;
    const char* pinned = nullptr;  // the certificate the walk reaches (SHA-256 of its DER), when it passes
    int year = 0;                  // the clock's year; 0: the real clock
    bool timeStamped = false;
    int passingSignature = 0;
};

std::ostream& operator<<(std::ostream& out, const SignatureRow& row) { return out << row.label; }

const std::vector<std::string> kBuild = *ParsePins(DRAVENOR_SIGNER_PINS);
constexpr auto kPass = SignatureRefusal::kNone;

const SignatureRow kRows[] = {
    // Pinned at each level a pin can name.
    {"root pinned: test CA -> test signer", DRAVENOR_TEST_PACKAGE_GOOD, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {"root pinned: root -> issuing CA -> signer", DRAVENOR_TEST_PACKAGE_ISSUED, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {"root pinned by its key",
     DRAVENOR_TEST_PACKAGE_ISSUED,
     {DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY},
     kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {"issuing CA pinned by its certificate",
     DRAVENOR_TEST_PACKAGE_ISSUED,
     {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
     kPass,
     DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
    {"issuing CA pinned, root pinned by nobody", DRAVENOR_TEST_PACKAGE_VENDOR, kBuild, kPass,
     DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE},
    {"issuing CA pinned admits its second customer", DRAVENOR_TEST_PACKAGE_VENDOR_2, kBuild, kPass,
     DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE},
    {"vendor root pinned",
     DRAVENOR_TEST_PACKAGE_VENDOR_2,
     {DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
     kPass,
     DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
    {"publisher's own key pinned", DRAVENOR_TEST_PACKAGE_PUBLISHER, kBuild, kPass,
     DRAVENOR_TEST_PIN_PUBLISHER_CERTIFICATE},
    {"publisher's own certificate pinned",
     DRAVENOR_TEST_PACKAGE_VENDOR,
     {DRAVENOR_TEST_PIN_VENDOR_SIGNER_CERTIFICATE},
     kPass,
     DRAVENOR_TEST_PIN_VENDOR_SIGNER_CERTIFICATE},
    {"a publisher's pin admits no other customer of its CA",
     DRAVENOR_TEST_PACKAGE_VENDOR_2,
     {DRAVENOR_TEST_PIN_VENDOR_SIGNER_PUBLIC_KEY},
     SignatureRefusal::kNoPinnedCertificate},
    {"another customer of the pinned publisher's CA", DRAVENOR_TEST_PACKAGE_OTHER_CA, kBuild,
     SignatureRefusal::kNoPinnedCertificate},
    {"a signed DLL", DRAVENOR_TEST_PACKAGE_SIGNED_DLL, kBuild, kPass, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    // Each refusal.
    {"no such file", nullptr, kBuild, SignatureRefusal::kCannotOpen},
    {"unsigned", DRAVENOR_TEST_PACKAGE_UNSIGNED, kBuild, SignatureRefusal::kNotSigned},
    {"changed after signing", DRAVENOR_TEST_PACKAGE_TAMPERED, kBuild, SignatureRefusal::kImageDigest},
    {"signature value changed", DRAVENOR_TEST_PACKAGE_BAD_SIGNATURE_VALUE, kBuild, SignatureRefusal::kSignerSignature},
    {"another CA carrying the pinned CA", DRAVENOR_TEST_PACKAGE_OTHER_CA_WITH_PINNED_CA, kBuild,
     SignatureRefusal::kNoPinnedCertificate},
    {"self-signed", DRAVENOR_TEST_PACKAGE_SELF_SIGNED, kBuild, SignatureRefusal::kNoPinnedCertificate},
    {"no pins at all", DRAVENOR_TEST_PACKAGE_GOOD, {}, SignatureRefusal::kNoPinnedCertificate},
    {"a pin of nobody in the chain",
     DRAVENOR_TEST_PACKAGE_GOOD,
     {DRAVENOR_TEST_PIN_OTHER_CA_PUBLIC_KEY},
     SignatureRefusal::kNoPinnedCertificate},
    {"intermediate without the CA flag", DRAVENOR_TEST_PACKAGE_NOT_A_CA, kBuild, SignatureRefusal::kIssuerNotCa},
    {"intermediate without the CA flag, itself pinned",
     DRAVENOR_TEST_PACKAGE_NOT_A_CA,
     {DRAVENOR_TEST_PIN_NOT_A_CA_CERTIFICATE},
     SignatureRefusal::kIssuerNotCa},
    {"signer without code-signing usage", DRAVENOR_TEST_PACKAGE_NO_CODE_SIGNING, kBuild,
     SignatureRefusal::kSignerUsage},
    // Validity at the signing time.
    {"expired signer, no time stamp", DRAVENOR_TEST_PACKAGE_EXPIRED, kBuild, SignatureRefusal::kNotValidAtSigningTime},
    {"expired signer, time-stamped while valid", DRAVENOR_TEST_PACKAGE_EXPIRED_TIME_STAMPED, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, 0, true},
    {"expired signer, time-stamped after it expired", DRAVENOR_TEST_PACKAGE_EXPIRED_TIME_STAMPED_NOW, kBuild,
     SignatureRefusal::kNotValidAtSigningTime, nullptr, 0, true},
    {"expired signer, time-stamped by an authority nobody trusts", DRAVENOR_TEST_PACKAGE_EXPIRED_STAMPED_BY_OTHER_TSA,
     kBuild, SignatureRefusal::kNotValidAtSigningTime},
    {"time-stamped package on a clock far ahead", DRAVENOR_TEST_PACKAGE_TIME_STAMPED, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, 2070, true},
    {"package without time stamp on a clock far ahead", DRAVENOR_TEST_PACKAGE_GOOD, kBuild,
     SignatureRefusal::kNotValidAtSigningTime, nullptr, 2070},
    {"package without time stamp on a clock far behind", DRAVENOR_TEST_PACKAGE_GOOD, kBuild,
     SignatureRefusal::kNotValidAtSigningTime, nullptr, 2019},
    // Signed twice: either signature may carry the package.
    {"signed twice, the pinned signature nested", DRAVENOR_TEST_PACKAGE_TWICE_PINNED_NESTED, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, 0, false, 1},
    {"signed twice, the pinned signature first", DRAVENOR_TEST_PACKAGE_TWICE_PINNED_FIRST, kBuild, kPass,
     DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {"signed twice, neither pinned",
     DRAVENOR_TEST_PACKAGE_TWICE_PINNED_FIRST,
     {DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
     SignatureRefusal::kNoPinnedCertificate},
};

class SignatureCheck : public ::testing::TestWithParam<SignatureRow> {};

TEST_P(SignatureCheck, VerdictAndTheCheckThatRefused) {
    const SignatureRow& row = GetParam();
    PackageFolder folder;
    const std::string package = row.package ? folder.Place(row.package, "670") : folder.Path() + "/LPT$670.exe";
    const SignatureFindings findings =
        InspectPackageSignature(package, row.pins, row.year ? NewYear(row.year) : Clock::now());
    EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(row.refusal)));
    // What the platform said of the same file, for comparison (under Wine: 0 for any valid signature).
    std::printf("WinVerifyTrust: 0x%08lx\n", static_cast<unsigned long>(findings.trustResult));
    if (row.refusal == kPass) {
        EXPECT_EQ(findings.pinnedSha256, row.pinned);
        EXPECT_EQ(findings.passingSignature, row.passingSignature);
    } else {
        EXPECT_EQ(findings.passingSignature, -1);
    }
    if (row.package && row.refusal != SignatureRefusal::kNotSigned) {
        EXPECT_EQ(findings.timeStamped, row.timeStamped);
    }

    // The verdict the update acts on is the same, and a refused file is released for deletion.
    if (row.year != 0) return;
    std::optional<VerifiedPackage> held = VerifiedPackage::Open(package, row.pins);
    EXPECT_EQ(held.has_value(), row.refusal == kPass);
    if (held) {
        EXPECT_TRUE(held->IsHeld());
        held->Release();
    }
    if (row.package) {
        EXPECT_TRUE(::DeleteFileW(Widen(package).c_str())) << ::GetLastError();
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, SignatureCheck, ::testing::ValuesIn(kRows), [](const auto& tested) {
    std::string name;
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(SignatureSystemVerdict, OnlyDoubtsAboutTheRootAreNoRefusal) {
    // What WinVerifyTrust says of each package is recorded; where it refuses
    // for the file itself, so do we (here: a changed byte, no signature).
    EXPECT_EQ(InspectPackageSignature(DRAVENOR_TEST_PACKAGE_TAMPERED, kBuild).trustResult,
              static_cast<long>(TRUST_E_BAD_DIGEST));
    EXPECT_NE(InspectPackageSignature(DRAVENOR_TEST_PACKAGE_UNSIGNED, kBuild).trustResult, 0);
    const SignatureFindings other = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_VENDOR, kBuild);
    EXPECT_TRUE(other.Passes());
    const long verdict = other.trustResult;
    EXPECT_TRUE(verdict == 0 || verdict == static_cast<long>(CERT_E_UNTRUSTEDROOT) ||
                verdict == static_cast<long>(CERT_E_CHAINING))
        << std::hex << verdict;
    std::printf("WinVerifyTrust on a package whose root nobody trusts: 0x%08lx\n", static_cast<unsigned long>(verdict));
}

TEST(SignatureHold, NobodyCanWriteReplaceOrDeleteTheCheckedFileUntilReleased) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    const std::string moved = folder.File("moved.exe");
    std::optional<VerifiedPackage> verified = VerifiedPackage::Open(package, BuildPins());
    ASSERT_TRUE(verified);
    VerifiedPackage held = std::move(*verified);

    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(Widen(package).c_str()));
    EXPECT_FALSE(::MoveFileW(Widen(package).c_str(), Widen(moved).c_str()));
    EXPECT_EQ(ReadAll(package).size(), ReadAll(DRAVENOR_TEST_PACKAGE_GOOD).size()) << "readers are welcome";

    VerifiedPackage movedHold = std::move(held);  // the hold moves with its owner
    EXPECT_FALSE(held.IsHeld());
    EXPECT_TRUE(movedHold.IsHeld());
    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    movedHold.Release();
    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(::DeleteFileW(Widen(package).c_str()));
}

TEST(SignatureHold, TheHeldPackageStartsAndWritesThePatternFile) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    std::optional<VerifiedPackage> verified = VerifiedPackage::Open(package, BuildPins());
    ASSERT_TRUE(verified);
    VerifiedPackage held = std::move(*verified);
    unsigned long error = 0;
    UniqueHandle process = StartProgram(package, SW_SHOW, error);
    held.Release();
    ASSERT_TRUE(process) << SystemErrorText(error);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    EXPECT_EQ(ReadAll(folder.File("lpt$vpn.670")), "Dravenor test pattern 670\n");
    const std::string log = ReadAll(folder.File("package-ran.log"));
    EXPECT_NE(log.find("LPT$670.exe"), std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
}

TEST(SignatureTestPackage, WaitsWhileTheDelayFileAsksAndLogsFirst) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "-5");
    {
        HANDLE delay = ::CreateFileW(Widen(folder.File("package-delay-ms")).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(delay, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(delay, "1500", 4, &written, nullptr);
        ::CloseHandle(delay);
    }
    unsigned long error = 0;
    UniqueHandle process = StartProgram(package, SW_SHOW, error);
    ASSERT_TRUE(process) << SystemErrorText(error);
    // Still running well inside its delay, having already said that it ran.
    for (int i = 0; i < 100 && !Exists(folder.File("package-ran.log")); ++i) ::Sleep(10);
    EXPECT_EQ(::WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(Exists(folder.File("package-ran.log")));
    EXPECT_FALSE(Exists(folder.File("lpt$vpn.-5")));
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(Exists(folder.File("lpt$vpn.-5")));
}

TEST(SignatureTestPackage, TheSignedDllPassesTheCheckButCannotBeStarted) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_SIGNED_DLL, "670");
    std::optional<VerifiedPackage> verified = VerifiedPackage::Open(package, BuildPins());
    ASSERT_TRUE(verified);
    VerifiedPackage held = std::move(*verified);
    unsigned long error = 0;
    UniqueHandle process = StartProgram(package, SW_SHOW, error);
    held.Release();
    EXPECT_FALSE(process);
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(Exists(folder.File("package-ran.log")));
}

}  // namespace
}  // namespace dravenor::sys
