// The pattern package's authenticity check, on packages signed at build time
// (tests/packages): who may sign, what a change to the file does, and that the
// checked file stays as it was until it has been started.
#include <windows.h>

#include <gtest/gtest.h>

#include <wintrust.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "authenticode/authenticode_image.h"
#include "authenticode/der_reader.h"
#include "build_config.h"
#include "core/exception.h"
#include "signature_check/certificate_walk.h"
#include "sys/crypto_handles.h"
#include "sys/process.h"
#include "signature_check/signature.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "test_packages.h"

namespace dravenor::sys {
namespace {

// A package started as the pass starts one, but as a lone process the test
// waits for itself; `error` is the system's when it could not be started.
struct StartedProgram {
    // Owns the process handle. It is empty when the start failed, and the tests check that before
    // they wait on it.
    UniqueHandle process;
    // Stays 0 after a successful start; it has a meaning only while `process` is empty.
    unsigned long error = 0;
};

// Starts the program and hands the caller a handle to wait on. It makes no signature check of its
// own: tests that want one open a VerifiedPackage first and hold it across this call, while the
// tests of the package's own behaviour call it directly.
StartedProgram StartProgram(const std::string& path) {
    const std::optional<PROCESS_INFORMATION> started = CreateProgramProcess(path, SW_SHOW, 0);
    // The error is taken right here because a later system call, such as one made while cleaning
    // up, may overwrite the thread's last error.
    if (!started) return {UniqueHandle(), ::GetLastError()};
    // Closing the thread's handle does not stop the thread. It only gives up this process's
    // reference, which would otherwise leak with each start.
    const UniqueHandle thread(started->hThread);  // only the process is waited for
    return {UniqueHandle(started->hProcess), 0};
}

// A setting that does not parse gives an empty pin list instead of an exception, because kBuild
// calls this while the program is still initialising its globals. The mistake does not pass
// unseen: TestBuildsPinOneCertificateAtEachLevel compares the list with the three expected pins.
authenticode::SignerPins BuildPins() {
    return authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS).value_or(authenticode::SignerPins{});
}

// A row's pins, each 64 hex digits.
authenticode::SignerPins PinsOf(const std::vector<std::string>& hex) {
    // Builds the text form that Parse reads, each pin followed by a semicolon. An empty list
    // becomes an empty setting, which the row without pins uses. A malformed pin makes value()
    // throw, so the test fails instead of running with fewer pins than its row names.
    std::string setting;
    for (const std::string& pin : hex) setting += pin + ";";
    return authenticode::SignerPins::Parse(setting).value();
}

// A fresh folder per test, as an install folder would be; removed afterwards.
class PackageFolder {
public:
    // The process id keeps test programs that run side by side apart, and the test's name does the
    // same for tests within one run. An object made later in the same test gets the same path, so
    // the earlier one must be gone by then, as it is in the loops that make one per round.
    PackageFolder() {
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // GetTempPathW ends its result with a backslash, so the folder's name can follow directly.
        path_ = Narrow(temp) + "dravenor-signature-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
        // A parameterized test's name holds a slash between the test and its parameter, as in
        // "VerdictAndTheCheckThatRefused/unsigned". Left in, it would be read as a path separator
        // and name a folder inside one that does not exist.
        for (char& c : path_) {
            if (c == '/') c = '-';
        }
        ::CreateDirectoryW(Widen(path_).c_str(), nullptr);
    }
    // Deletes the files directly inside the folder and then the folder itself. It does not go into
    // subfolders, so a test that made one would leave the folder behind. A file still held or
    // still running cannot be deleted either, which is why the tests release their hold and wait
    // for their processes before this runs.
    ~PackageFolder() {
        WIN32_FIND_DATAW entry;
        const std::wstring folder = Widen(path_);
        {
            // The inner block closes the search handle before the folder is removed: an open
            // search keeps a handle on the directory. The entries "." and ".." come up too, and
            // DeleteFileW simply fails on them.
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
        // The last argument FALSE lets the copy replace an earlier file of that name. A failed
        // copy is recorded and the path is returned all the same, so the caller's own checks then
        // fail on the missing file.
        EXPECT_TRUE(::CopyFileW(Widen(source).c_str(), Widen(target).c_str(), FALSE)) << source;
        return target;
    }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// True for a folder as well as a file, since both have attributes.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Returns the whole file as raw bytes. A file that is missing or cannot be opened gives an empty
// string, just like an empty file, so a test that must tell them apart asks Exists.
std::string ReadAll(const std::string& path) {
    std::string bytes;
    // Sharing both reading and writing lets this open succeed while another process still has the
    // file open for writing, as a running package may have its log. It also asks for read access
    // only, so a held package can be read through it.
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
    // Asks for write access while allowing others everything, so a sharing violation can only come
    // from what another open handle denies. OPEN_EXISTING does not truncate, so even a successful
    // open leaves the bytes as they were.
    HANDLE file =
        ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    // Read before any other call can change the last error.
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(file);
    return ERROR_SUCCESS;
}

// Most rows below use these pins, so a wrong configuration shows up here first, by itself. The
// comparison covers the order as well: the test CA, then the vendor CA, then the publisher.
TEST(SignaturePins, TestBuildsPinOneCertificateAtEachLevel) {
    // The configure step reads the hashes that the fixture script recorded with openssl.
    EXPECT_EQ(BuildPins().Hex(),
              (std::vector<std::string>{DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE, DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE,
                                        DRAVENOR_TEST_PIN_PUBLISHER_CERTIFICATE}));
}

using Clock = std::chrono::system_clock;
// Midnight UTC on 1 January of `year`, for a clock that is wrong.
Clock::time_point NewYear(int year) {
    // sys_days counts days from the same epoch as system_clock, so the count converts to the
    // clock's finer unit with no offset. NewYear(2070) is therefore 1 January 2070, 00:00 UTC,
    // whatever the local time zone.
    const std::chrono::sys_days day = std::chrono::year(year) / std::chrono::January / 1;
    return Clock::time_point(day.time_since_epoch());
}

// One case of the table: what is placed, how it is inspected and what must come out. The defaults
// stand for an ordinary passing run, so a row names only what differs. Designated initializers
// must follow the order of these fields, so a field that is moved here has to move in the rows
// too.
struct SignatureRow {
    const char* label = "";
    const char* package = nullptr;  // nullptr: no file at all
    // May hold certificate hashes and public key hashes side by side. The text carries no mark of
    // the kind; the rows show that the two kinds are judged differently.
    std::vector<std::string> pins;
    SignatureRefusal refusal = SignatureRefusal::kNone;
    // Every row that passes must set this, because the test compares it whenever kPass is
    // expected. A refused row leaves it null and it is not looked at.
    const char* pinned = nullptr;  // the certificate the walk reaches (SHA-256 of its DER), when it passes
    // A row with a year goes through InspectPackageSignature alone, since VerifiedPackage::Open is
    // given no time to use.
    int year = 0;                  // the clock's year; 0: the real clock
    // What the findings must report, on refused rows as well. A stamp can be reported although the
    // package is refused: the stamp that carries an unused CA expects true, while the one by an
    // authority nobody trusts expects false.
    bool timeStamped = false;
    // Serves twice: as the number handed to the check and as the number in the placed file's name.
    // The name inside the package's version resource is independent of it, which is how the rows
    // bring about a mismatch.
    std::int32_t announced = 670;  // the version the server announced; the package is placed as LPT$<it>.exe
    PackageNameRule nameRule = PackageNameRule::kRequired;
    // Searched for as a part of the refusal's text, so a row can name just the field concerned and
    // leave the rest of the wording free to change.
    const char* rule = nullptr;  // words of the refusing rule the row shows, when it shows one
};

// GoogleTest finds this operator through the row's namespace and prints the label for a failed
// case; without it, the report would show the row's bytes.
std::ostream& operator<<(std::ostream& out, const SignatureRow& row) { return out << row.label; }

// Must stay above kRows: globals of one source file are initialised in the order they are written,
// and the rows copy this list. Defined after them, it would still be empty when copied, and those
// rows would run without pins.
const std::vector<std::string> kBuild = BuildPins().Hex();
constexpr auto kPass = SignatureRefusal::kNone;

// A row per case. Rows that name a pin of one kind show what that kind
// checks: a certificate pin trusts that certificate as it is (its validity,
// CA flag and usages count), a key pin trusts the key alone (the certificate
// carrying it counts for nothing; the certificates below it are checked).
const SignatureRow kRows[] = {
    // Pinned at each level a pin can name.
    {.label = "root pinned: test CA -> test signer",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "root pinned: root -> issuing CA -> signer",
     .package = DRAVENOR_TEST_PACKAGE_ISSUED,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "root pinned by its key",
     .package = DRAVENOR_TEST_PACKAGE_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "issuing CA pinned by its certificate",
     .package = DRAVENOR_TEST_PACKAGE_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
    {.label = "issuing CA pinned by its key under a root nobody trusts: its certificate is vouched for by nobody",
     .package = DRAVENOR_TEST_PACKAGE_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "issuing CA pinned by its key, its root pinned too: the key's certificate is signed by a trusted key",
     .package = DRAVENOR_TEST_PACKAGE_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
    {.label = "issuing CA pinned, root pinned by nobody",
     .package = DRAVENOR_TEST_PACKAGE_VENDOR,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE},
    {.label = "issuing CA pinned admits its second customer",
     .package = DRAVENOR_TEST_PACKAGE_VENDOR_2,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE},
    {.label = "vendor root pinned",
     .package = DRAVENOR_TEST_PACKAGE_VENDOR_2,
     .pins = {DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
    {.label = "publisher's own certificate pinned, its self-signed CA carried",
     .package = DRAVENOR_TEST_PACKAGE_PUBLISHER,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_PUBLISHER_CERTIFICATE},
    {.label = "publisher's own key pinned under a CA nobody trusts",
     .package = DRAVENOR_TEST_PACKAGE_PUBLISHER,
     .pins = {DRAVENOR_TEST_PIN_PUBLISHER_PUBLIC_KEY},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "signer's certificate pinned: the CA above it is signed by a root nobody trusts",
     .package = DRAVENOR_TEST_PACKAGE_VENDOR,
     .pins = {DRAVENOR_TEST_PIN_VENDOR_SIGNER_CERTIFICATE},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "a publisher's pin admits no other customer of its CA",
     .package = DRAVENOR_TEST_PACKAGE_VENDOR_2,
     .pins = {DRAVENOR_TEST_PIN_VENDOR_SIGNER_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "another customer of the pinned publisher's CA",
     .package = DRAVENOR_TEST_PACKAGE_OTHER_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "a signed DLL",
     .package = DRAVENOR_TEST_PACKAGE_SIGNED_DLL,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    // Each refusal.
    {.label = "no such file", .package = nullptr, .pins = kBuild, .refusal = SignatureRefusal::kCannotOpen},
    {.label = "unsigned",
     .package = DRAVENOR_TEST_PACKAGE_UNSIGNED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotSigned},
    {.label = "changed after signing",
     .package = DRAVENOR_TEST_PACKAGE_TAMPERED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kImageDigest},
    {.label = "signature value changed",
     .package = DRAVENOR_TEST_PACKAGE_BAD_SIGNATURE_VALUE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kSignerSignature},
    {.label = "another CA carrying the pinned CA",
     .package = DRAVENOR_TEST_PACKAGE_OTHER_CA_WITH_PINNED_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "self-signed",
     .package = DRAVENOR_TEST_PACKAGE_SELF_SIGNED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "no pins at all",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {},
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "a pin of nobody in the chain",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {DRAVENOR_TEST_PIN_OTHER_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "intermediate without the CA flag",
     .package = DRAVENOR_TEST_PACKAGE_NOT_A_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kIssuerNotCa},
    {.label = "signer without code-signing usage",
     .package = DRAVENOR_TEST_PACKAGE_NO_CODE_SIGNING,
     .pins = kBuild,
     .refusal = SignatureRefusal::kSignerUsage},
    // Weak links and keys.
    {.label = "an ECDSA link from an issuing CA with a P-256 key",
     .package = DRAVENOR_TEST_PACKAGE_UNDER_EC_CA,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "SHA-1 digests: neither the image's nor the signer's signature may rest on SHA-1",
     .package = DRAVENOR_TEST_PACKAGE_SHA1_DIGESTS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not an allowed digest (1.3.14.3.2.26)"},
    {.label = "issuing CA signed with SHA-1",
     .package = DRAVENOR_TEST_PACKAGE_UNDER_SHA1_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kWeakSignatureAlgorithm},
    {.label = "issuing CA signed with SHA-1, its own key pinned: the root it carries is tied by SHA-1 only",
     .package = DRAVENOR_TEST_PACKAGE_UNDER_SHA1_CA,
     .pins = {DRAVENOR_TEST_PIN_SHA1_ISSUING_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kUnusedCertificate},
    {.label = "signer signed with SHA-1",
     .package = DRAVENOR_TEST_PACKAGE_SHA1_SIGNER,
     .pins = kBuild,
     .refusal = SignatureRefusal::kWeakSignatureAlgorithm},
    {.label = "expired signer, time-stamped while valid by an authority that test-ca signed with SHA-1",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED_STAMPED_BY_SHA1_TSA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kWeakSignatureAlgorithm},
    {.label = "1024-bit RSA signer",
     .package = DRAVENOR_TEST_PACKAGE_RSA1024_SIGNER,
     .pins = kBuild,
     .refusal = SignatureRefusal::kWeakKey},
    {.label = "1024-bit RSA signer, its own key pinned: a pin does not make a key strong",
     .package = DRAVENOR_TEST_PACKAGE_RSA1024_SIGNER,
     .pins = {DRAVENOR_TEST_PIN_RSA1024_SIGNER_PUBLIC_KEY},
     .refusal = SignatureRefusal::kWeakKey},
    // A walk that would not end: 20 CAs of one name and key, each the issuer of every other.
    {.label = "loop of 20 self-signed CAs",
     .package = DRAVENOR_TEST_PACKAGE_LOOP,
     .pins = kBuild,
     .refusal = SignatureRefusal::kTooManyVerifications},
    // Certificates that serve no way up.
    {.label = "signature carrying a CA that nothing uses",
     .package = DRAVENOR_TEST_PACKAGE_CARRYING_UNUSED_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kUnusedCertificate},
    {.label = "time stamp carrying a CA that nothing uses",
     .package = DRAVENOR_TEST_PACKAGE_STAMP_CARRYING_UNUSED_CA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kUnusedCertificate,
     .timeStamped = true},
    // What each pin kind checks of the pinned certificate itself.
    {.label = "certificate pin: the pinned intermediate must be a CA",
     .package = DRAVENOR_TEST_PACKAGE_NOT_A_CA,
     .pins = {DRAVENOR_TEST_PIN_NOT_A_CA_CERTIFICATE},
     .refusal = SignatureRefusal::kIssuerNotCa},
    {.label = "key pin: the CA flag of the pinned key's certificate counts for nothing",
     .package = DRAVENOR_TEST_PACKAGE_NOT_A_CA,
     .pins = {DRAVENOR_TEST_PIN_NOT_A_CA_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_NOT_A_CA_CERTIFICATE},
    {.label = "certificate pin: the pinned signer must be valid",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED,
     .pins = {DRAVENOR_TEST_PIN_EXPIRED_SIGNER_CERTIFICATE},
     .refusal = SignatureRefusal::kNotValidAtSigningTime},
    {.label = "key pin: the validity of the pinned key's certificate counts for nothing",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED,
     .pins = {DRAVENOR_TEST_PIN_EXPIRED_SIGNER_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_EXPIRED_SIGNER_CERTIFICATE},
    {.label = "key pin of the issuing CA: the signer below it must still be valid",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED,
     .pins = {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNotValidAtSigningTime},
    {.label = "certificate pin: the pinned signer must allow code signing",
     .package = DRAVENOR_TEST_PACKAGE_NO_CODE_SIGNING,
     .pins = {DRAVENOR_TEST_PIN_NO_CODE_SIGNING_CERTIFICATE},
     .refusal = SignatureRefusal::kSignerUsage},
    {.label = "key pin: the usages of the pinned key's certificate count for nothing",
     .package = DRAVENOR_TEST_PACKAGE_NO_CODE_SIGNING,
     .pins = {DRAVENOR_TEST_PIN_NO_CODE_SIGNING_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_NO_CODE_SIGNING_CERTIFICATE},
    {.label = "certificate pin on a clock far ahead: the pinned signer has expired",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {DRAVENOR_TEST_PIN_TEST_SIGNER_CERTIFICATE},
     .refusal = SignatureRefusal::kNotValidAtSigningTime,
     .year = 2070},
    {.label = "key pin of a signer under a CA nobody trusts: its certificate is vouched for by nobody",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {DRAVENOR_TEST_PIN_TEST_SIGNER_PUBLIC_KEY},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "key pin of a self-signed certificate: its own pinned key signed it",
     .package = DRAVENOR_TEST_PACKAGE_SELF_SIGNED,
     .pins = {DRAVENOR_TEST_PIN_SELF_SIGNED_PUBLIC_KEY},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_SELF_SIGNED_CERTIFICATE},
    {.label = "key pin on a clock far ahead: the pinned key still signs",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {DRAVENOR_TEST_PIN_TEST_SIGNER_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_SIGNER_CERTIFICATE,
     .year = 2070},
    {.label = "root pinned by its key on a clock far ahead: the signer below it has expired",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = {DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNotValidAtSigningTime,
     .year = 2070},
    // Validity at the signing time.
    {.label = "expired signer, no time stamp",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotValidAtSigningTime},
    {.label = "expired signer, time-stamped while valid",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED_TIME_STAMPED,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .timeStamped = true},
    {.label = "expired signer, time-stamped after it expired",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED_TIME_STAMPED_NOW,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotValidAtSigningTime,
     .timeStamped = true},
    {.label = "expired signer, time-stamped by an authority nobody trusts: a stamp nobody vouches for refuses",
     .package = DRAVENOR_TEST_PACKAGE_EXPIRED_STAMPED_BY_OTHER_TSA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kUnverifiedAttribute},
    {.label = "time-stamped package on a clock far ahead",
     .package = DRAVENOR_TEST_PACKAGE_TIME_STAMPED,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .year = 2070,
     .timeStamped = true},
    {.label = "package without time stamp on a clock far ahead",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotValidAtSigningTime,
     .year = 2070},
    {.label = "package without time stamp on a clock far behind",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotValidAtSigningTime,
     .year = 2019},
    // Signed twice: every signature must pass.
    {.label = "signed twice, both signatures walk to a pin",
     .package = DRAVENOR_TEST_PACKAGE_TWICE_BOTH_PINNED,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "the attacker's own valid primary signature, the vendor's genuine one nested in it",
     .package = DRAVENOR_TEST_PACKAGE_TWICE_PINNED_NESTED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "a nested signature that fails refuses, though the primary passes",
     .package = DRAVENOR_TEST_PACKAGE_TWICE_PINNED_FIRST,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "signed twice, neither pinned",
     .package = DRAVENOR_TEST_PACKAGE_TWICE_PINNED_FIRST,
     .pins = {DRAVENOR_TEST_PIN_VENDOR_ROOT_CERTIFICATE},
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    // Only signed bytes: the certificate table holds the signature and its padding, nothing else.
    {.label = "bytes after the PKCS #7 inside the certificate entry",
     .package = DRAVENOR_TEST_PACKAGE_JUNK_IN_ENTRY,
     .pins = kBuild,
     .refusal = SignatureRefusal::kTableLayout},
    {.label = "bytes after the certificate table",
     .package = DRAVENOR_TEST_PACKAGE_JUNK_AFTER_TABLE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kTableLayout},
    {.label = "a second certificate entry",
     .package = DRAVENOR_TEST_PACKAGE_SECOND_ENTRY,
     .pins = kBuild,
     .refusal = SignatureRefusal::kTableLayout},
    {.label = "an unauthenticated blob attribute",
     .package = DRAVENOR_TEST_PACKAGE_UNAUTHENTICATED_BLOB,
     .pins = kBuild,
     .refusal = SignatureRefusal::kUnknownAttribute},
    // The package is the one announced: what its signed version resource names it.
    {.label = "named LPT$670.exe, 670 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_670,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "named lpt$670.EXE, 670 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_ANY_CASE,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    {.label = "named LPT$669.exe, 670 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_669,
     .pins = kBuild,
     .refusal = SignatureRefusal::kOtherVersion},
    {.label = "named LPT$669.exe, 669 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_669,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .announced = 669},
    {.label = "named LPT$670.exe, 2147483647 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_670,
     .pins = kBuild,
     .refusal = SignatureRefusal::kOtherVersion,
     .announced = 2147483647},
    {.label = "only an InternalName LPT$669.exe, 670 announced",
     .package = DRAVENOR_TEST_PACKAGE_INTERNAL_NAME_669,
     .pins = kBuild,
     .refusal = SignatureRefusal::kOtherVersion},
    {.label = "a name of another form",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_OTHER_FORM,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotNamed},
    {.label = "a name of another form, names needed only when present",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_OTHER_FORM,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .nameRule = PackageNameRule::kWhenPresent},
    {.label = "no version resource: any program the pinned key signed",
     .package = DRAVENOR_TEST_PACKAGE_UNNAMED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotNamed},
    {.label = "no version resource, names needed only when present: any version announced",
     .package = DRAVENOR_TEST_PACKAGE_UNNAMED,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .announced = 669,
     .nameRule = PackageNameRule::kWhenPresent},
    {.label = "named LPT$670.exe, 669 announced, names needed only when present",
     .package = DRAVENOR_TEST_PACKAGE_GOOD,
     .pins = kBuild,
     .refusal = SignatureRefusal::kOtherVersion,
     .announced = 669,
     .nameRule = PackageNameRule::kWhenPresent},
    {.label = "named LPT$-5.exe, -5 announced",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_MINUS_5,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE,
     .announced = -5},
    // Bytes an attacker on the path adds where no signature reaches, each
    // carrying a payload the self-extracting test package would unpack.
    {.label = "an unauthenticated countersignature attribute whose value is any SEQUENCE",
     .package = DRAVENOR_TEST_PACKAGE_COUNTERSIGNATURE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "a countersignature, which nothing verifies"},
    {.label = "a time-stamp attribute whose token is garbage",
     .package = DRAVENOR_TEST_PACKAGE_GARBAGE_STAMP,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "timeStampToken[0]"},
    {.label = "a nested signature that fails early: garbage digest and signature value",
     .package = DRAVENOR_TEST_PACKAGE_GARBAGE_NESTED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "nestedSignature[0]"},
    {.label = "a well-formed revocation list of the attacker's CA",
     .package = DRAVENOR_TEST_PACKAGE_CRL,
     .pins = kBuild,
     .refusal = SignatureRefusal::kRevocationLists},
    {.label = "the carried root's signature value replaced, the issuing CA pinned by certificate",
     .package = DRAVENOR_TEST_PACKAGE_TOP_SIGNATURE,
     .pins = {DRAVENOR_TEST_PIN_TEST_ISSUING_CA_CERTIFICATE},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "the carried root's signature value replaced, the root pinned: the copy is not the pinned one",
     .package = DRAVENOR_TEST_PACKAGE_TOP_SIGNATURE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNoPinnedCertificate},
    {.label = "the pinned signer key re-issued by the attacker's CA, carried",
     .package = DRAVENOR_TEST_PACKAGE_REISSUED_SIGNER,
     .pins = {DRAVENOR_TEST_PIN_TEST_SIGNER_PUBLIC_KEY},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "the pinned signer key re-issued by the attacker's CA, its real root pinned too",
     .package = DRAVENOR_TEST_PACKAGE_REISSUED_SIGNER,
     .pins = {DRAVENOR_TEST_PIN_TEST_SIGNER_PUBLIC_KEY, DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
     .refusal = SignatureRefusal::kUnvouchedCertificate},
    {.label = "200 issuer candidates with 16384-bit keys: refused before any verification",
     .package = DRAVENOR_TEST_PACKAGE_BIG_KEYS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kWeakKey},
    {.label = "the largest table the rules admit: candidates with 8192-bit keys up to 1 MiB",
     .package = DRAVENOR_TEST_PACKAGE_LARGEST_TABLE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kTooManyVerifications},
    {.label = "the signer's algorithm written sha256WithRSAEncryption, the other form signing tools write",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_OTHER_RSA_SPELLING,
     .pins = kBuild,
     .refusal = kPass,
     .pinned = DRAVENOR_TEST_PIN_TEST_CA_CERTIFICATE},
    // Genuine packages with the attacker's bytes where no signature reaches,
    // or in an encoding that is not DER: the table is not the DER of its
    // model (or breaks one of its rules), and the refusal names where.
    {.label = "an extra entry of digestAlgorithms carrying the payload",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_DIGEST_SET_EXTRA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not in canonical form: signedData.digestAlgorithms"},
    {.label = "an extra entry of digestAlgorithms, a root above an issuing CA pinned",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_DIGEST_SET_EXTRA_ISSUED,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not in canonical form: signedData.digestAlgorithms"},
    {.label = "the payload as the parameters of digestAlgorithms' entry",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_DIGEST_SET_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not in canonical form: signedData.digestAlgorithms"},
    {.label = "the payload as the parameters of the signer's digest algorithm",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_SIGNER_DIGEST_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "signerInfo.digestAlgorithm.parameters"},
    {.label = "the payload as the parameters of the signer's signature algorithm",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_SIGNER_ALGORITHM_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "signerInfo.signatureAlgorithm.parameters"},
    {.label = "the payload as the signature algorithm's parameters, the root pinned by its key",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_SIGNER_ALGORITHM_PARAMETERS_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "signerInfo.signatureAlgorithm.parameters"},
    {.label = "the signer's signature algorithm renamed md5WithRSAEncryption",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_SIGNER_ALGORITHM_MD5,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not an allowed signature algorithm"},
    {.label = "the payload as the parameters of a carried certificate's outer signatureAlgorithm",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_CERTIFICATE_ALGORITHM_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "certificates[0].signatureAlgorithm"},
    {.label = "a second, re-encoded copy of the pinned root",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_ROOT_COPY,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not in canonical form: signedData.certificates[2]"},
    {.label = "a second, re-encoded copy of the root pinned by its key, above an issuing CA",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_ROOT_COPY_ISSUED,
     .pins = {DRAVENOR_TEST_PIN_TEST_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "not in canonical form: signedData.certificates[3]"},
    {.label = "the signature value's length in a long form that is not minimal",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_LONG_LENGTH,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "signerInfo.signature"},
    {.label = "the signer's serial number with 30 leading zero bytes",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_SERIAL_ZEROS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "sid.serialNumber"},
    {.label = "a time-stamp attribute with an empty value set",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_EMPTY_ATTRIBUTE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "an attribute with an empty value set"},
    {.label = "an unsigned attribute on a genuine time-stamp token's own signer",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_STAMP_UNSIGNED_ATTRIBUTE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "a time-stamp token's signer carries unsigned attributes"},
    {.label = "a legacy countersignature inside a genuine time-stamp token",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_STAMP_COUNTERSIGNATURE,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "a time-stamp token's signer carries unsigned attributes"},
    {.label = "an extra entry of a genuine time-stamp token's digestAlgorithms",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_STAMP_DIGEST_SET_EXTRA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "timeStampToken[0].signedData.digestAlgorithms"},
    {.label = "the payload as the parameters of a time-stamp token's signer's digest algorithm",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_STAMP_DIGEST_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "timeStampToken[0].signedData.signerInfos.signerInfo.digestAlgorithm.parameters"},
    {.label = "an extra entry of a genuine nested signature's digestAlgorithms",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_NESTED_DIGEST_SET_EXTRA,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "nestedSignature[0].signedData.digestAlgorithms"},
    {.label = "the payload as the parameters of a nested signer's signature algorithm",
     .package = DRAVENOR_TEST_PACKAGE_CRAFTED_NESTED_ALGORITHM_PARAMETERS,
     .pins = kBuild,
     .refusal = SignatureRefusal::kNotCanonical,
     .rule = "nestedSignature[0].signedData.signerInfos.signerInfo.signatureAlgorithm.parameters"},

    {.label = "named another version and signed by nobody pinned: the signature refuses first",
     .package = DRAVENOR_TEST_PACKAGE_NAMED_669,
     .pins = {DRAVENOR_TEST_PIN_OTHER_CA_PUBLIC_KEY},
     .refusal = SignatureRefusal::kNoPinnedCertificate},
};

// Holds nothing of its own; each case makes its own folder and package, so the cases can run in
// any order or alone.
class SignatureCheck : public ::testing::TestWithParam<SignatureRow> {};

// Runs one row through both entrances of the check. InspectPackageSignature comes first, with the
// row's clock, and its findings are compared field by field. Then, on the real clock only,
// VerifiedPackage::Open must reach the same verdict on the same file, hold the file if it passed
// and leave it free if it did not.
TEST_P(SignatureCheck, VerdictAndTheCheckThatRefused) {
    const SignatureRow& row = GetParam();
    PackageFolder folder;
    const std::string version = std::to_string(row.announced);
    // Without a package the path still lies in an existing folder and has the usual form, so the
    // refusal can only come from the missing file.
    const std::string package =
        row.package ? folder.Place(row.package, version) : folder.Path() + "/LPT$" + version + ".exe";
    const SignatureFindings findings = InspectPackageSignature(package, PinsOf(row.pins), row.announced, row.nameRule,
                                                               row.year ? NewYear(row.year) : Clock::now());
    // Compared by name so that a failure prints readable words. The std::string around one side
    // makes this a comparison of text, not of pointers.
    EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(row.refusal)));
    // Ties the two results together in both directions: a refusal must give its rule, and a pass
    // must leave the rule empty.
    EXPECT_EQ(findings.rule.empty(), row.refusal == kPass) << findings.rule;
    if (row.rule) {
        // A refusal value such as kNotCanonical covers many different rules, so the refusal alone
        // would not show that the intended one was met. The text does.
        EXPECT_NE(findings.rule.find(row.rule), std::string::npos) << findings.rule;
    }
    // What the platform said of the same file, for comparison (under Wine: 0 for any valid signature).
    std::printf("WinVerifyTrust: 0x%08lx, %u verifications\n", static_cast<unsigned long>(findings.trustResult),
                findings.verifications);
    if (row.refusal == kPass) {
        // Shows where the walk stopped, not just that it passed. With the issuing CA pinned, for
        // example, the package of the three-level chain must report that CA and not the root above
        // it.
        EXPECT_EQ(findings.pinnedSha256, row.pinned);
    }
    // Left out where there is no signature to carry a stamp: a missing file and an unsigned one.
    if (row.package && row.refusal != SignatureRefusal::kNotSigned) {
        EXPECT_EQ(findings.timeStamped, row.timeStamped);
    }

    // The verdict the update acts on is the same, and a refused file is released for deletion.
    if (row.year != 0) return;
    // Rows with a clock of their own have returned by now. From here the real time counts, which
    // is what the remaining rows were inspected with as well.
    std::string refusedBy;
    std::optional<VerifiedPackage> held =
        VerifiedPackage::Open(package, PinsOf(row.pins), row.announced, row.nameRule, &refusedBy);
    EXPECT_EQ(held.has_value(), row.refusal == kPass);
    // Checked for passing rows too, where both texts must be empty.
    EXPECT_EQ(refusedBy, findings.rule) << "what the update's event log names";
    if (held) {
        // The write attempt must fail while the object is alive, which shows that a successful
        // Open returns a hold and not just a verdict.
        EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "held until released";
        held->Release();
    }
    if (row.package) {
        // Deleting works only if no handle that forbids it is left. For a refused package this
        // shows that neither entrance kept the file open; for one that passed, that Release alone
        // is enough, since `held` still exists here.
        EXPECT_TRUE(::DeleteFileW(Widen(package).c_str())) << ::GetLastError();
    }
}

// Turns each label into a test name, for which GoogleTest accepts only letters, digits and
// underscores. "root pinned: test CA -> test signer" becomes
// "root_pinned__test_CA____test_signer". Names must be unique, so two labels may not differ in
// their punctuation alone.
INSTANTIATE_TEST_SUITE_P(Packages, SignatureCheck, ::testing::ValuesIn(kRows), [](const auto& tested) {
    std::string name;
    // isalnum is defined only for unsigned char values and EOF; a plain char with its high bit set
    // could be negative, hence the cast.
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A genuine package whose certificate table is rebuilt around other DER:
// the entry's length, its padding and the directory entry's size follow it.
struct SignedFile {
    // The complete original file. It has to be declared first, as the constructor fills it before
    // the body looks for the table in it.
    std::string bytes;
    // An offset into `bytes`. The entry is 8 bytes long: the table's file offset, then its size 4
    // bytes further on.
    std::size_t directory = 0;  // the certificate table's directory entry
    // The file offset of the certificate entry: an 8-byte header with length, revision and type,
    // followed by the DER.
    std::size_t table = 0;
    // Stays empty when the table could not be found or read, which the test checks before it uses
    // the object.
    std::string der;  // the SignedData, without padding

    // Finds the table through the PE headers and cuts the signature out of it. A constructor
    // cannot use the ASSERT macros, as they return a value, so a failure is recorded with EXPECT,
    // the body returns early and the fields keep their zero or empty defaults.
    explicit SignedFile(const char* path) : bytes(ReadAll(path)) {
        // Only a view of `bytes`, so it must not be used once that string changes. Here both stay
        // as they are until the constructor ends.
        const authenticode::der::Bytes all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // The search is given the start of the file only, up to 4096 bytes. The minimum is needed
        // because first() may not ask for more than the view holds, as it would with a shorter
        // file.
        const auto location = authenticode::LocateTable(all.first(std::min<std::size_t>(all.size(), 4096)));
        EXPECT_TRUE(location) << path;
        if (!location) return;
        directory = location->entry;
        table = location->tableOffset;
        // The 8 bytes skipped are the entry's header. Reading one DER element takes exactly what
        // its own length covers, so the zero padding behind it stays out of `der`.
        const auto signature = authenticode::der::Reader(all.subspan(table + 8)).Next();
        EXPECT_TRUE(signature) << path;
        if (signature) der.assign(reinterpret_cast<const char*>(signature->whole.data()), signature->whole.size());
    }

    // Takes the DER by value, since the padding is added to the copy. Everything before the table
    // is kept, and the new entry ends the file. The Authenticode digest leaves out both the table
    // and its directory entry, so the image's digest still holds and a refusal must come from the
    // table's content.
    std::string With(std::string otherDer) const {
        while ((otherDer.size() + 8) % 8) otherDer.push_back('\0');
        // Header and padding both count. A DER of 1001 bytes gets 7 zeros, as 1001 + 8 leaves 1
        // over a multiple of 8; the length is then 8 + 1008 = 1016.
        const std::uint32_t length = static_cast<std::uint32_t>(8 + otherDer.size());
        std::string out = bytes.substr(0, table);
        // Writes the value with its lowest byte first, as PE files store numbers: 1016 is 0x3F8
        // and becomes F8 03 00 00. It overwrites bytes that must already exist and never makes the
        // string longer.
        const auto put32 = [&out](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
        };
        // Makes room for the header before put32 and the assignments write into it. The type's
        // high byte, at table + 7, is not set again and keeps this zero.
        out += std::string(8, '\0');
        put32(table, length);
        out[table + 4] = 0x00;  // revision 2.0
        out[table + 5] = 0x02;
        out[table + 6] = 0x02;  // PKCS #7 SignedData
        out += otherDer;
        // Only the size half of the directory entry changes; the offset half stays right because
        // the table begins where it did. Were this left at the old size, entry and directory would
        // disagree and the layout would refuse before the content was looked at.
        put32(directory + 4, length);
        return out;
    }
};

// Replaces the whole file, so a shorter version leaves nothing of a longer one behind. The handle
// is closed before returning and nothing is shared until then, so the check that follows opens a
// finished file.
void WriteAll(const std::string& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Leaves only this helper, not the test that called it; the caller goes on and fails on what
    // it finds in the file.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

// The native tests change every byte of genuine tables against the round
// trip; here a sample of offsets goes through the whole check, where the
// cryptographic half refuses what lands in signed bytes: a changed byte and
// an inserted one at about 40 offsets spread over each table.
TEST(SignatureEveryByte, AChangedOrInsertedByteAtASampleOfOffsetsRefuses) {
    // One folder and one file name serve both packages and all their variants. Each write replaces
    // the one before, which also needs every check to have let go of the file.
    PackageFolder folder;
    for (const char* source : {DRAVENOR_TEST_PACKAGE_GOOD, DRAVENOR_TEST_PACKAGE_TIME_STAMPED}) {
        const SignedFile genuine(source);
        ASSERT_FALSE(genuine.der.empty());
        const std::string package = folder.File("LPT$670.exe");
        // The control for all that follows: rebuilt around its own DER the package must pass. If
        // it did not, the refusals below would show a mistake in With and nothing about the
        // changed bytes.
        WriteAll(package, genuine.With(genuine.der));
        ASSERT_TRUE(InspectPackageSignature(package, BuildPins(), 670, PackageNameRule::kRequired).Passes())
            << "the table rebuilt as it was";
        // Rounded so that about 40 offsets result: for 5000 bytes the step is 126 and the offsets
        // run from 0 to 4914, 40 in all. The 1 that is added keeps the step above zero for a DER
        // under 40 bytes, where the loop would otherwise never move on.
        const std::size_t step = genuine.der.size() / 40 + 1;
        for (std::size_t offset = 0, i = 0; offset < genuine.der.size(); offset += step, ++i) {
            std::string changed = genuine.der;
            // Flipping a single bit always gives a different byte, whereas writing a fixed value
            // could meet the same value. The bit moves on with each offset, so all eight positions
            // get their turn.
            changed[offset] = static_cast<char>(changed[offset] ^ (1 << (i % 8)));
            std::string inserted = genuine.der;
            // Goes in before the byte at `offset`, so it never lands behind the DER. The
            // multiplier merely varies the value, which is cut to one byte: round 7 gives 259,
            // stored as 3. Lengths inside the DER are not adjusted, while With does fit the
            // entry's length and padding to the longer text.
            inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(offset), static_cast<char>(i * 37));
            // Walks over pointers so that the message below can tell by address which of the two
            // variants it was.
            for (const std::string* der : {&changed, &inserted}) {
                WriteAll(package, genuine.With(*der));
                const SignatureFindings findings =
                    InspectPackageSignature(package, BuildPins(), 670, PackageNameRule::kRequired);
                // Any refusal will do here, since the gate that notices depends on where the
                // offset falls. An expectation lets the loop go on and list every offset that got
                // through.
                EXPECT_FALSE(findings.Passes())
                    << source << ": offset " << offset << (der == &changed ? " changed" : " inserted");
            }
        }
    }
}

TEST(SignatureSystemVerdict, AskedLastAndOnlyDoubtsAboutTheRootAreNoRefusal) {
    // The platform's verdict is the last gate: a package the program's own
    // gates refuse never reaches it (its chain engine has no budget of ours).
    EXPECT_EQ(InspectPackageSignature(DRAVENOR_TEST_PACKAGE_TAMPERED, BuildPins(), 670, PackageNameRule::kRequired)
                  .trustResult,
              -1);
    // The same for a package that uses up the verification budget: the refusal has to come before
    // the platform gets to walk the same loop.
    EXPECT_EQ(
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_LOOP, BuildPins(), 670, PackageNameRule::kRequired).trustResult,
        -1);
    // The vendor CA is pinned but its root is not, so the program's own gates pass the package
    // while the platform may still have doubts about the root. Those doubts must not turn into a
    // refusal.
    const SignatureFindings other =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_VENDOR, BuildPins(), 670, PackageNameRule::kRequired);
    EXPECT_TRUE(other.Passes()) << RefusalName(other.refusal);
    const long verdict = other.trustResult;
    // Three answers are accepted, as they depend on the system and its root store: success, a root
    // that is not trusted, and a chain that could not be built. Another error would be about
    // something other than the root.
    EXPECT_TRUE(verdict == 0 || verdict == static_cast<long>(CERT_E_UNTRUSTEDROOT) ||
                verdict == static_cast<long>(CERT_E_CHAINING))
        << std::hex << verdict;
    std::printf("WinVerifyTrust on a package whose root nobody trusts: 0x%08lx\n", static_cast<unsigned long>(verdict));
}

// Uses the steady clock, so an adjustment of the system time during a run cannot distort the
// result.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SignatureBudget, TheLoopOfCasIsRefusedAtTheBudgetWithinSeconds) {
    // Every order of 20 certificates that each verify as the issuer of every
    // other: without the budget, hours of verifications.
    const auto start = std::chrono::steady_clock::now();
    const SignatureFindings findings =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_LOOP, BuildPins(), 670, PackageNameRule::kRequired);
    const double seconds = SecondsSince(start);
    EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(SignatureRefusal::kTooManyVerifications)));
    // Equal, not merely at most: the walk has to go on until the budget is fully spent, and stop
    // there. The largest table below allows a remainder, because a single candidate there costs
    // many units at once.
    EXPECT_EQ(findings.verifications, kMaxVerifications);
    // A limit in real time, so a slow or heavily loaded machine comes closer to it. It is far
    // above what the count alone needs and is there to catch a budget that no longer ends the
    // walk.
    EXPECT_LT(seconds, 5.0);
    std::printf("loop of 20 CAs: refused after %u verifications in %.3f s\n", findings.verifications, seconds);
}

TEST(SignatureBudget, GenuinePackagesSpendAFewVerifications) {
    for (const char* package : {DRAVENOR_TEST_PACKAGE_GOOD, DRAVENOR_TEST_PACKAGE_ISSUED, DRAVENOR_TEST_PACKAGE_VENDOR,
                                DRAVENOR_TEST_PACKAGE_TIME_STAMPED, DRAVENOR_TEST_PACKAGE_TWICE_BOTH_PINNED}) {
        const auto start = std::chrono::steady_clock::now();
        const SignatureFindings findings =
            InspectPackageSignature(package, BuildPins(), 670, PackageNameRule::kRequired);
        const double seconds = SecondsSince(start);
        EXPECT_TRUE(findings.Passes()) << package << ": " << RefusalName(findings.refusal);
        // Keeps genuine use well away from the budget. The list covers a direct signer, an issuing
        // CA, a foreign root, a time stamp and a double signature, so a change that makes the walk
        // repeat its work on one of these forms shows up here.
        EXPECT_LT(findings.verifications, 20u) << package;
        std::printf("%s: %u verifications, %.3f s\n", package, findings.verifications, seconds);
    }
}

TEST(SignatureBudget, TheLargestAdmittedTableIsDecidedWithinSeconds) {
    // 1 MiB of issuer candidates of one name, each with an 8192-bit key (the
    // largest admitted): the walk verifies candidates until the budget ends.
    double worst = 0;
    // The test holds the slowest of three runs to the limit, so one quick run cannot hide a slow
    // one.
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const SignatureFindings findings =
            InspectPackageSignature(DRAVENOR_TEST_PACKAGE_LARGEST_TABLE, BuildPins(), 670, PackageNameRule::kRequired);
        const double seconds = SecondsSince(start);
        worst = std::max(worst, seconds);
        EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(SignatureRefusal::kTooManyVerifications)));
        // Each candidate's 8192-bit key with the exponent 2^32 - 1 costs 64 units: the budget ends within one of them.
        EXPECT_LE(findings.verifications, kMaxVerifications);
        // The walk may stop short of the budget, but by less than the price of one candidate. With
        // a budget of 1000, for instance, 15 candidates would make 960 and a 16th would go beyond
        // it; 960 still lies above 1000 - 64 = 936.
        EXPECT_GT(findings.verifications, kMaxVerifications - 64);
        std::printf("largest admitted table, run %d: %u units of verification in %.3f s\n", run + 1,
                    findings.verifications, seconds);
    }
    EXPECT_LT(worst, 5.0);
    // Keys past the bounds cost nothing: refused before any verification.
    const auto start = std::chrono::steady_clock::now();
    const SignatureFindings big =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_BIG_KEYS, BuildPins(), 670, PackageNameRule::kRequired);
    // Exactly zero, so the bounds on key size must be applied to the carried certificates before
    // the walk verifies its first link.
    EXPECT_EQ(big.verifications, 0u);
    std::printf("200 candidates of 16384 bits: refused in %.3f s\n", SecondsSince(start));
}

// A certificate added to one of the current user's system stores for one test, removed again after it.
class StoreEntry {
public:
    // Opens the store, adds the certificate and commits. A failure at any step throws nothing and
    // leaves the object without a certificate, so a test must ask Added() before it relies on the
    // entry. A certificate that was there before is replaced, and the destructor then removes it
    // along with the test's entry.
    StoreEntry(const wchar_t* store, const char* certificateDer) {
        const std::string der = ReadAll(certificateDer);
        store_.Reset(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store));
        if (!store_) return;
        // Receives a context for the copy inside the store. The destructor needs that one, since
        // only a context that belongs to the store can be deleted from it.
        PCCERT_CONTEXT added = nullptr;
        ::CertAddEncodedCertificateToStore(store_.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
        added_.Reset(added);
        // Written through to the registry now, where the check's own opening of the store reads it.
        ::CertControlStore(store_.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    // The deletion is committed like the addition was, so that a check made right after this
    // object is gone no longer finds the certificate.
    ~StoreEntry() {
        // Without an entry there is nothing to undo. Otherwise a duplicate of the context is
        // handed over, because CertDeleteCertificateFromStore frees the context it is given, even
        // when it fails; added_ keeps its own reference and frees that later.
        if (!added_) return;
        ::CertDeleteCertificateFromStore(::CertDuplicateCertificateContext(added_.Get()));
        ::CertControlStore(store_.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    bool Added() const { return static_cast<bool>(added_); }

private:
    // Declared before the context, so it is destroyed after it: the certificate is let go first
    // and the store closed last.
    UniqueCertStore store_;
    UniqueCertContext added_;
};

TEST(SignatureMachineStores, ACertificateInDisallowedRefusesEveryWayThroughIt) {
    // The starting point: the package passes before anything is added, so the refusal below can be
    // put down to the new entry. It also notices an entry left behind by a run that was cut off.
    const SignatureFindings before =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_ISSUED, BuildPins(), 670, PackageNameRule::kRequired);
    ASSERT_TRUE(before.Passes()) << RefusalName(before.refusal);
    {
        // The block sets how long the entry exists: it is withdrawn at the closing brace, before
        // the last check of this test.
        const StoreEntry disallowed(L"Disallowed", DRAVENOR_TEST_FIXTURES "/test-issuing-ca.der");
        ASSERT_TRUE(disallowed.Added());
        // The root is still pinned and every signature is still valid. The listed certificate lies
        // between signer and root, and that alone must be enough to refuse.
        const SignatureFindings findings =
            InspectPackageSignature(DRAVENOR_TEST_PACKAGE_ISSUED, BuildPins(), 670, PackageNameRule::kRequired);
        EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(SignatureRefusal::kDisallowed)));
        // This signer is issued directly by the test CA, so its way does not touch the listed
        // certificate. It shows that the entry refuses the ways through it and not everything
        // under the same root.
        const SignatureFindings other =
            InspectPackageSignature(DRAVENOR_TEST_PACKAGE_GOOD, BuildPins(), 670, PackageNameRule::kRequired);
        EXPECT_TRUE(other.Passes()) << "a way that does not pass through it: " << RefusalName(other.refusal);
    }
    // Passes again once the entry is gone, so the verdict on the store is made anew with each
    // check and not remembered from the one before.
    EXPECT_TRUE(
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_ISSUED, BuildPins(), 670, PackageNameRule::kRequired).Passes());
}

TEST(SignatureMachineStores, AKeyPinnedCaUnderAMachineRootPasses) {
    // The issuing CA pinned by its key: its certificate is vouched for once
    // its root is one the machine trusts.
    const authenticode::SignerPins pins = PinsOf({DRAVENOR_TEST_PIN_VENDOR_CA_PUBLIC_KEY});
    // First without the root in the store, where the same pin must refuse. The pass further down
    // then rests on the added root and nothing else.
    EXPECT_EQ(RefusalName(
                  InspectPackageSignature(DRAVENOR_TEST_PACKAGE_VENDOR, pins, 670, PackageNameRule::kRequired).refusal),
              std::string(RefusalName(SignatureRefusal::kUnvouchedCertificate)));
    const StoreEntry root(L"ROOT", DRAVENOR_TEST_FIXTURES "/vendor-root.der");
    ASSERT_TRUE(root.Added());
    const SignatureFindings findings =
        InspectPackageSignature(DRAVENOR_TEST_PACKAGE_VENDOR, pins, 670, PackageNameRule::kRequired);
    EXPECT_EQ(RefusalName(findings.refusal), std::string(RefusalName(SignatureRefusal::kNone)));
    // The walk still ends at the pinned CA. The root vouches for that CA's certificate but does
    // not become the pinned one itself.
    EXPECT_EQ(findings.pinnedSha256, DRAVENOR_TEST_PIN_VENDOR_CA_CERTIFICATE);
}

TEST(SignatureHold, NobodyCanWriteReplaceOrDeleteTheCheckedFileUntilReleased) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    const std::string moved = folder.File("moved.exe");
    std::optional<VerifiedPackage> verified =
        VerifiedPackage::Open(package, BuildPins(), 670, PackageNameRule::kRequired);
    // Stops here if the package was refused, since the next step reaches into the optional.
    ASSERT_TRUE(verified);
    // Takes the hold out of the optional. `verified` still has a value afterwards, but an emptied
    // one, so from here only `held` keeps the file.
    VerifiedPackage held = std::move(*verified);

    // Three separate ways to exchange the file are tried while it is held: writing into it,
    // deleting it and moving it away to make room for another. Deleting and renaming need delete
    // access, so the hold has to deny that as well as writing.
    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(Widen(package).c_str()));
    EXPECT_FALSE(::MoveFileW(Widen(package).c_str(), Widen(moved).c_str()));
    EXPECT_EQ(ReadAll(package).size(), ReadAll(DRAVENOR_TEST_PACKAGE_GOOD).size()) << "readers are welcome";

    VerifiedPackage movedHold = std::move(held);  // the hold moves with its owner
    // Must do nothing: if the moved-from object still knew the handle, this call would end a hold
    // that now belongs to movedHold. The next line shows that the file is still closed to writers.
    held.Release();                               // the moved-from owner holds nothing to end
    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    movedHold.Release();
    // Both lines need the release to take effect at once and not just when movedHold is destroyed.
    EXPECT_EQ(OpenForWritingError(package), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(::DeleteFileW(Widen(package).c_str()));
}

TEST(SignatureHold, TheHeldPackageStartsAndWritesThePatternFile) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    std::optional<VerifiedPackage> verified =
        VerifiedPackage::Open(package, BuildPins(), 670, PackageNameRule::kRequired);
    ASSERT_TRUE(verified);
    VerifiedPackage held = std::move(*verified);
    // Started while the hold is in force, so the bytes that run are the bytes that were checked.
    // It also shows that the hold leaves room for what the system needs in order to start a
    // program from the file.
    const StartedProgram started = StartProgram(package);
    const UniqueHandle& process = started.process;
    // Comes after the start and before the assertion. Releasing earlier would leave a gap between
    // check and start in which the file could be exchanged.
    held.Release();
    ASSERT_TRUE(process) << SystemErrorText(started.error);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    // Begins at a failure value, so a call that could not fill it in does not look like a clean
    // exit.
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    // The pattern file's number matches the one in the name the package was placed under. The full
    // comparison also covers the line's end.
    EXPECT_EQ(ReadAll(folder.File("lpt$vpn.670")), "Dravenor test pattern 670\n");
    EXPECT_FALSE(Exists(folder.File("extracted.bin"))) << "a genuine package carries no payload marker";
    const std::string log = ReadAll(folder.File("package-ran.log"));
    // The log has to show that the placed copy ran, under the name it was given, and its last line
    // has to be complete.
    EXPECT_NE(log.find("LPT$670.exe"), std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
}

TEST(SignatureTestPackage, WaitsWhileTheDelayFileAsksAndLogsFirst) {
    PackageFolder folder;
    // No check is made in this test, so it does not matter that this package's version resource
    // names another number. The pattern file expected below is "lpt$vpn.-5", so the package takes
    // the number from its own file name.
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "-5");
    {
        // The file is opened without sharing, so it has to be closed again before the program
        // starts, or the program could not read it. The inner block keeps the raw handle from
        // being used beyond that point.
        HANDLE delay = ::CreateFileW(Widen(folder.File("package-delay-ms")).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(delay, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(delay, "1500", 4, &written, nullptr);
        ::CloseHandle(delay);
    }
    const StartedProgram started = StartProgram(package);
    const UniqueHandle& process = started.process;
    ASSERT_TRUE(process) << SystemErrorText(started.error);
    // Still running well inside its delay, having already said that it ran.
    for (int i = 0; i < 100 && !Exists(folder.File("package-ran.log")); ++i) ::Sleep(10);
    // The loop above waits for the log for at most 100 rounds of 10 ms, about one second, which
    // leaves time before the 1500 ms delay is over. A wait of 0 ms only asks: a timeout means that
    // the process is still running.
    EXPECT_EQ(::WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(Exists(folder.File("package-ran.log")));
    // Together with the line above this fixes the order of the program's steps: it logs first,
    // then waits, and only then writes its pattern file.
    EXPECT_FALSE(Exists(folder.File("lpt$vpn.-5")));
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(Exists(folder.File("lpt$vpn.-5")));
}

// The crafted packages are real attacks: started without the check, the
// test package unpacks what follows the last marker in its own file.
TEST(SignatureTestPackage, UnpacksWhatFollowsTheLastMarkerInItsOwnFile) {
    // These packages are refused by rows of the table above, and this loop shows that what they
    // carry would have an effect. It starts them directly, with no VerifiedPackage in between;
    // without this proof the rows could be refusing bytes that do nothing.
    for (const char* crafted :
         {DRAVENOR_TEST_PACKAGE_COUNTERSIGNATURE, DRAVENOR_TEST_PACKAGE_GARBAGE_STAMP,
          DRAVENOR_TEST_PACKAGE_GARBAGE_NESTED, DRAVENOR_TEST_PACKAGE_CRL, DRAVENOR_TEST_PACKAGE_TOP_SIGNATURE,
          DRAVENOR_TEST_PACKAGE_REISSUED_SIGNER, DRAVENOR_TEST_PACKAGE_CRAFTED_DIGEST_SET_EXTRA,
          DRAVENOR_TEST_PACKAGE_CRAFTED_CERTIFICATE_ALGORITHM_PARAMETERS, DRAVENOR_TEST_PACKAGE_CRAFTED_ROOT_COPY,
          DRAVENOR_TEST_PACKAGE_CRAFTED_STAMP_UNSIGNED_ATTRIBUTE,
          DRAVENOR_TEST_PACKAGE_CRAFTED_NESTED_ALGORITHM_PARAMETERS}) {
        // A new folder for each round, so an extracted.bin from the package before cannot count
        // for this one. The old folder is removed at the end of the round, before the same path is
        // used again.
        PackageFolder folder;
        const std::string package = folder.Place(crafted, "670");
        const StartedProgram started = StartProgram(package);
        const UniqueHandle& process = started.process;
        ASSERT_TRUE(process) << SystemErrorText(started.error);
        ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
        // rfind with position 0 can match only at the beginning, so this asks whether the unpacked
        // file starts with the text; more may follow it.
        EXPECT_EQ(ReadAll(folder.File("extracted.bin")).rfind("attacker's bytes", 0), 0u) << crafted;
        ::DeleteFileW(Widen(package).c_str());
    }
}

TEST(SignatureTestPackage, AFailingPackageInstallsNothingAndTellsItsExitCode) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    {
        // Written and closed before the start, like the delay file above. The digit goes in as
        // text of one byte, without a NUL, and the program is expected to end with that number.
        HANDLE code = ::CreateFileW(Widen(folder.File("package-exit-code")).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(code, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(code, "5", 1, &written, nullptr);
        ::CloseHandle(code);
    }
    const StartedProgram started = StartProgram(package);
    const UniqueHandle& process = started.process;
    ASSERT_TRUE(process) << SystemErrorText(started.error);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    // Begins at 0 and not at 5, so the expected code can only come from the process.
    DWORD exitCode = 0;
    EXPECT_TRUE(::GetExitCodeProcess(process.Get(), &exitCode));
    EXPECT_EQ(exitCode, 5u);
    // A failing run must leave no pattern file behind, while the log still tells that the program
    // ran.
    EXPECT_FALSE(Exists(folder.File("lpt$vpn.670")));
    EXPECT_TRUE(Exists(folder.File("package-ran.log")));
}

TEST(SignatureTestPackage, TheSignedDllPassesTheCheckButCannotBeStarted) {
    PackageFolder folder;
    // The signature check judges the file's signer, bytes and name, not whether it is a program,
    // so the verdict alone does not promise that a start will work. The caller has to handle a
    // failed start on its own.
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_SIGNED_DLL, "670");
    std::optional<VerifiedPackage> verified =
        VerifiedPackage::Open(package, BuildPins(), 670, PackageNameRule::kRequired);
    ASSERT_TRUE(verified);
    VerifiedPackage held = std::move(*verified);
    const StartedProgram started = StartProgram(package);
    const UniqueHandle& process = started.process;
    // Released on this path too, although nothing was started; otherwise the file would stay
    // locked for as long as `held` exists.
    held.Release();
    EXPECT_FALSE(process);
    // The error must have survived the way out of StartProgram, since it is all a caller can
    // report about the failed start.
    EXPECT_NE(started.error, 0u);
    EXPECT_FALSE(Exists(folder.File("package-ran.log")));
}

TEST(SignatureTestPackage, AProcessNobodyCanWaitForIsEndedBeforeItsFileGoes) {
    PackageFolder folder;
    const std::string package = folder.Place(DRAVENOR_TEST_PACKAGE_GOOD, "670");
    {
        HANDLE delay = ::CreateFileW(Widen(folder.File("package-delay-ms")).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(delay, INVALID_HANDLE_VALUE);
        // The text asks for 60 seconds, far longer than the test takes, so the process cannot
        // finish by itself and pass for one that was ended.
        DWORD written = 0;
        ::WriteFile(delay, "60000", 5, &written, nullptr);
        ::CloseHandle(delay);
    }
    const StartedProgram started = StartProgram(package);
    const UniqueHandle& process = started.process;
    ASSERT_TRUE(process) << SystemErrorText(started.error);
    for (int i = 0; i < 100 && !Exists(folder.File("package-ran.log")); ++i) ::Sleep(10);
    // Makes sure that there is a running process to end. Had it already finished, the checks below
    // would pass without EndProcess having done anything.
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "inside its delay";

    // Has to wait for the end and not just ask for it: Windows ends a process asynchronously, and
    // the checks that follow allow no further time.
    EndProcess(process.Get());
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(process.Get(), &code));
    // A process that is still running reports STILL_ACTIVE as its exit code. A process could also
    // end with that same number, so the wait of 0 ms on the next line settles it.
    EXPECT_NE(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(::WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The folder is cleaned up right after this, and Windows does not delete the file of a running
    // program; the process has to be gone for the package to go as well.
    EXPECT_FALSE(Exists(folder.File("lpt$vpn.670"))) << "ended inside its delay, before its work";
}

}  // namespace
}  // namespace dravenor::sys
