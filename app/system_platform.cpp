#include "app/system_platform.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "save/file_save.h"
#include "sys/files.h"
#include "sys/process_tree.h"
#include "sys/profile.h"
#include "sys/registry.h"
#include "signature_check/version_file_signature.h"
#include "sys/version_file_store.h"
#include "sys/wide_text.h"
#include "core/exception.h"
#include "core/worker_result.h"

namespace dravenor::app {

namespace {
constexpr char kProductKey[] = "Software\\KestrumWare\\Dravenor";
constexpr char kInstallPathValue[] = "Application Path";

// The product's installer writes its key in the 32-bit view of the registry,
// which is what a 32-bit build would see; a 64-bit build must ask for that
// view explicitly.
std::optional<sys::RegistryKey> OpenProductKey() {
    return sys::RegistryKey::OpenReadOnly(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY);
}

}  // namespace

bool SystemPlatform::ProductInstalled() { return OpenProductKey().has_value(); }

std::string SystemPlatform::InstallPath() {
    const std::optional<sys::RegistryKey> key = OpenProductKey();
    return key ? key->ReadString(kInstallPathValue) : std::string();
}

std::string SystemPlatform::ReadIniValue(const std::string& path, const std::string& section, const std::string& key) {
    return sys::ReadProfileString(path, section, key);
}

bool SystemPlatform::FilePresent(const std::string& name) { return sys::FilePresent(name); }

std::vector<std::string> SystemPlatform::PresentSuffixes(const std::string& prefix) {
    return sys::PresentSuffixes(prefix);
}

std::vector<std::string> SystemPlatform::FileNamesIn(const std::string& folder) { return sys::FileNamesIn(folder); }

bool SystemPlatform::OtherProcessRunning(std::uint32_t processId) {
    if (processId == ::GetCurrentProcessId()) return false;  // an earlier process of the same id left it
    const sys::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

void SystemPlatform::RemoveFile(const std::string& name) noexcept { sys::DeleteFileQuietly(name); }

std::unique_ptr<core::DownloadSink> SystemPlatform::SaveDownload(const std::string& path) {
    return std::make_unique<save::FileSave>(path);
}

namespace {

// What the check gives: the held package, or why it was refused.
struct CheckVerdict {
    std::optional<sys::VerifiedPackage> verified;
    std::string refusedBy;
};

// How long a stop waits for the check to let go of the file, so that the
// pass can still delete it: well inside the second a close may take.
constexpr auto kCheckGrace = std::chrono::milliseconds(500);

}  // namespace

std::optional<sys::VerifiedPackage> SystemPlatform::CheckUnlessStopped(const std::string& package,
                                                                       const authenticode::SignerPins& signerPins,
                                                                       std::int32_t announcedVersion,
                                                                       std::string& refusedBy) {
    // The check is bounded (sys::kMaxVerifications) yet CPU-bound and
    // uninterruptible, and a hostile package can make it take a while: it
    // runs on a thread of its own, with its own copies of its inputs, and
    // the pass waits for its verdict or the stop, whichever comes first.
    const auto check = [package, signerPins, announcedVersion, nameRule = nameRule_] {
        CheckVerdict verdict;
        verdict.verified =
            sys::VerifiedPackage::Open(package, signerPins, announcedVersion, nameRule, &verdict.refusedBy);
        return verdict;
    };
    std::optional<core::WorkerResult<CheckVerdict>> checking;
    try {
        checking.emplace(core::WorkerResult<CheckVerdict>::Start(check));
    } catch (const std::system_error&) {
        // No thread: the check runs here.
        return sys::VerifiedPackage::Open(package, signerPins, announcedVersion, nameRule_, &refusedBy);
    }
    if (checking->Wait(cancel_) == core::WaitEnd::kStopped) {
        // A short grace lets a check that is nearly done release the file for
        // the pass to delete (a verdict that came is dropped here, with its
        // hold); a longer one is left to end with the process.
        checking->Wait(core::Cancellation{}, std::chrono::steady_clock::now() + kCheckGrace);
        throw core::UpdateCancelled();
    }
    CheckVerdict verdict = checking->Take();
    refusedBy = std::move(verdict.refusedBy);
    return std::move(verdict.verified);
}

update::PackageOutcome SystemPlatform::CheckRunWait(const std::string& package,
                                                    const authenticode::SignerPins& signerPins,
                                                    std::int32_t announcedVersion) {
    using Kind = update::PackageOutcome::Kind;
    cancel_.Checkpoint();
    std::string refusedBy;
    std::optional<sys::VerifiedPackage> verified = CheckUnlessStopped(package, signerPins, announcedVersion, refusedBy);
    if (!verified) return {.kind = Kind::kSignatureInvalid, .refusedBy = std::move(refusedBy)};
    // A close that came as the check ended: nothing starts.
    cancel_.Checkpoint();
    sys::ProcessTree tree = sys::ProcessTree::Start(package, SW_SHOW);
    verified->Release();
    if (!tree.Started())
        return {.kind = Kind::kCannotStart, .systemReason = sys::SystemErrorText(tree.StartError(), package)};
    // The package's run is no wait a close cuts short: the pass waits for it,
    // and for whatever it started (a self-extractor's child installs from
    // the package's file), to end, then deletes it; only the run's limit
    // cuts it short.
    switch (tree.WaitForEnd(maxPackageRunSeconds_ * 1000)) {
    case sys::ProcessTree::Wait::kEnded:
        return {.kind = Kind::kRan, .exitCode = tree.ExitCode()};
    case sys::ProcessTree::Wait::kTimedOut:
        tree.End();
        return {.kind = Kind::kRanTooLong, .runLimitSeconds = maxPackageRunSeconds_};
    case sys::ProcessTree::Wait::kFailed:
        break;
    }
    // Not knowing that it ended is not "ran"; and its file stays until it has.
    const unsigned long waitError = ::GetLastError();
    tree.End();
    return {.kind = Kind::kCannotStart, .systemReason = sys::SystemErrorText(waitError, package)};
}

std::chrono::system_clock::time_point SystemPlatform::Now() { return std::chrono::system_clock::now(); }

std::optional<update::AcceptedVersionFile> SystemPlatform::AcceptedVersion() {
    std::optional<sys::StoredVersionFile> stored = sys::ReadStoredVersionFile();
    if (!stored) return std::nullopt;
    return update::AcceptedVersionFile{stored->serial, std::move(stored->sha256)};
}

void SystemPlatform::StoreAcceptedVersion(const update::AcceptedVersionFile& accepted) {
    sys::WriteStoredVersionFile({accepted.serial, accepted.sha256});
}

update::VersionFileSignature SystemPlatform::CheckVersionFileSignature(const std::string& versionFile,
                                                                       const std::string& signature,
                                                                       const authenticode::SignerPins& pins) {
    cancel_.Checkpoint();
    sys::VersionFileFindings findings = sys::CheckVersionFileSignature(versionFile, signature, pins);
    cancel_.Checkpoint();
    return {findings.Passes(), std::move(findings.sha256), std::move(findings.rule)};
}

}  // namespace dravenor::app
