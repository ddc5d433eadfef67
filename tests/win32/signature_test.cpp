// The pattern package's authenticity check, on packages signed at build time
// (tests/packages): who may sign, what a change to the file does, and that the
// checked file stays as it was until it has been started.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/exception.h"
#include "sys/process.h"
#include "sys/signature.h"
#include "sys/wide_text.h"
#include "test_packages.h"

namespace dravenor::sys {
namespace {

std::vector<std::string> BuildPins() { return ParsePins(DRAVENOR_SIGNER_PINS); }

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
        HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
            } while (::FindNextFileW(search, &entry));
            ::FindClose(search);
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
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(file);
    return ERROR_SUCCESS;
}

TEST(SignaturePins, TestBuildsPinTheTestCaCertificate) {
    // The configure step hashes test-ca.der; the fixture script recorded the same hash with openssl.
    EXPECT_EQ(BuildPins(), std::vector<std::string>{DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE});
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
    for (const std::string& bad : {std::string(63, 'f'), std::string(65, 'f'), "0x" + std::string(62, 'f'),
                                   std::string(63, 'f') + "g", good.substr(0, 32) + " " + good.substr(32),
                                   good + ";" + good.substr(1)}) {
        EXPECT_THROW(ParsePins(bad), EUpdateError) << bad;
    }
}

struct PackageCase {
    const char* label;
    const char* source;  // nullptr: no file at all
    bool passes;
};

class SignatureCheck : public ::testing::TestWithParam<PackageCase> {};

TEST_P(SignatureCheck, PassesOnlyPackagesSignedUnderThePinnedCa) {
    const PackageCase& c = GetParam();
    PackageFolder folder;
    const std::string package = c.source ? folder.Place(c.source, "670") : folder.Path() + "/LPT$670.exe";
    if (c.passes) {
        VerifiedPackage held = VerifiedPackage::Open(package, BuildPins());
        EXPECT_TRUE(held.IsHeld());
        return;
    }
    try {
        VerifiedPackage::Open(package, BuildPins());
        ADD_FAILURE() << c.label << " passed the check";
    } catch (const EUpdateError& failure) {
        EXPECT_EQ(failure.Message(), std::string(kInvalidSignatureText) + ": " + package);
    }
    if (c.source) {
        // Rejected means released: the caller deletes the file next.
        EXPECT_TRUE(::DeleteFileW(Widen(package).c_str())) << ::GetLastError();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, SignatureCheck,
    ::testing::Values(PackageCase{"signed by the test signer", DRAVENOR_TEST_PACKAGE_GOOD, true},
                      PackageCase{"a signed DLL", DRAVENOR_TEST_PACKAGE_SIGNED_DLL, true},
                      PackageCase{"unsigned", DRAVENOR_TEST_PACKAGE_UNSIGNED, false},
                      PackageCase{"changed after signing", DRAVENOR_TEST_PACKAGE_TAMPERED, false},
                      PackageCase{"signed under another CA", DRAVENOR_TEST_PACKAGE_OTHER_CA, false},
                      PackageCase{"another CA carrying the pinned CA", DRAVENOR_TEST_PACKAGE_OTHER_CA_WITH_PINNED_CA,
                                  false},
                      PackageCase{"self-signed", DRAVENOR_TEST_PACKAGE_SELF_SIGNED, false},
                      PackageCase{"no such file", nullptr, false}),
    [](const auto& tested) {
        std::string name;
        for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SignatureFindings, ThePinDecidesWhenTheSystemAcceptsAnyCa) {
    const SignatureFindings other = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_OTHER_CA, BuildPins());
    ASSERT_TRUE(other.opened);
    EXPECT_TRUE(other.signerFound);
    EXPECT_FALSE(other.chainEndsAtPin);
    EXPECT_FALSE(other.Passes());
    if (other.trustResult == 0) {
        // Wine's WinVerifyTrust does not judge the chain: here only the pin keeps the package out.
        std::printf("WinVerifyTrust accepted the unpinned CA's signature; the pin check rejected it\n");
    }

    // The same signature is accepted once its own CA is the pinned one, and the test signer's is not.
    const std::vector<std::string> otherPins{DRAVENOR_TEST_PIN_OTHER_CA_CERTIFICATE};
    const SignatureFindings pinned = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_OTHER_CA, otherPins);
    EXPECT_TRUE(pinned.chainEndsAtPin);
    EXPECT_EQ(pinned.anchorSha256, DRAVENOR_TEST_PIN_OTHER_CA_CERTIFICATE);
    EXPECT_EQ(pinned.Passes(), pinned.trustResult == 0);
    EXPECT_FALSE(InspectPackageSignature(DRAVENOR_TEST_PACKAGE_GOOD, otherPins).chainEndsAtPin);
}

TEST(SignatureFindings, AnchorsArePinnedByCertificateOrPublicKey) {
    for (const char* pin : {DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY}) {
        const SignatureFindings good = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_GOOD, {pin});
        EXPECT_EQ(good.trustResult, 0) << pin;
        EXPECT_TRUE(good.chainEndsAtPin) << pin;
        EXPECT_EQ(good.anchorSha256, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE) << pin;
        EXPECT_TRUE(good.Passes()) << pin;
    }
    // A pin of nobody in the chain, or no pin at all, trusts nothing.
    for (const std::vector<std::string>& pins :
         {std::vector<std::string>{DRAVENOR_TEST_PIN_OTHER_CA_PUBLIC_KEY}, std::vector<std::string>{}}) {
        EXPECT_FALSE(InspectPackageSignature(DRAVENOR_TEST_PACKAGE_GOOD, pins).Passes());
    }
}

TEST(SignatureFindings, ACertificateRidingAlongEarnsNoTrust) {
    // The pinned CA's certificate is in the signature, but it did not issue the signer's.
    const SignatureFindings findings =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_OTHER_CA_WITH_PINNED_CA, BuildPins());
    EXPECT_TRUE(findings.signerFound);
    EXPECT_FALSE(findings.chainEndsAtPin);
    EXPECT_NE(findings.anchorSha256, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE);
}

TEST(SignatureFindings, AChangedByteFailsTheSystemCheckThoughTheChainIsFine) {
    const SignatureFindings findings = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_TAMPERED, BuildPins());
    EXPECT_NE(findings.trustResult, 0);
    EXPECT_TRUE(findings.chainEndsAtPin);  // the signature block itself is untouched
    EXPECT_FALSE(findings.Passes());
}

TEST(SignatureFindings, UnsignedAndSelfSignedFilesHaveNoPinnedSigner) {
    const SignatureFindings unsignedFile = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_UNSIGNED, BuildPins());
    EXPECT_NE(unsignedFile.trustResult, 0);
    EXPECT_FALSE(unsignedFile.signerFound);
    const SignatureFindings selfSigned = InspectPackageSignature(DRAVENOR_TEST_PACKAGE_SELF_SIGNED, BuildPins());
    EXPECT_FALSE(selfSigned.chainEndsAtPin);
    EXPECT_FALSE(selfSigned.Passes());
}

TEST(SignatureHold, NobodyCanWriteReplaceOrDeleteTheCheckedFileUntilReleased) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    const std::string moved = folder.File("moved.exe");
    VerifiedPackage held = VerifiedPackage::Open(package, BuildPins());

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
    VerifiedPackage held = VerifiedPackage::Open(package, BuildPins());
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
    VerifiedPackage held = VerifiedPackage::Open(package, BuildPins());
    unsigned long error = 0;
    UniqueHandle process = StartProgram(package, SW_SHOW, error);
    held.Release();
    EXPECT_FALSE(process);
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(Exists(folder.File("package-ran.log")));
}

}  // namespace
}  // namespace dravenor::sys
