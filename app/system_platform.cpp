#include "app/system_platform.h"

#include <process.h>

#include <exception>
#include <memory>

#include "save/file_save.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/profile.h"
#include "sys/registry.h"
#include "sys/wide_text.h"
#include "core/exception.h"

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

void SystemPlatform::RemoveFile(const std::string& name) noexcept { sys::DeleteFileQuietly(name); }

std::unique_ptr<core::DownloadSink> SystemPlatform::SaveDownload(const std::string& path) {
    return std::make_unique<save::FileSave>(path);
}

namespace {

// The check's own inputs and result: a stop leaves the check behind, and
// whatever it still uses must outlive the pass.
struct CheckJob {
    std::string package;
    authenticode::SignerPins signerPins;
    std::int32_t announcedVersion;
    sys::PackageNameRule nameRule;
    std::optional<sys::VerifiedPackage> verified;
    std::string refusedBy;
    std::exception_ptr failure;
};

unsigned __stdcall RunCheck(void* argument) {
    const std::unique_ptr<std::shared_ptr<CheckJob>> held(static_cast<std::shared_ptr<CheckJob>*>(argument));
    CheckJob& job = **held;
    try {
        job.verified =
            sys::VerifiedPackage::Open(job.package, job.signerPins, job.announcedVersion, job.nameRule, &job.refusedBy);
    } catch (...) {
        job.failure = std::current_exception();
    }
    return 0;
}

// How long a stop waits for the check to let go of the file, so that the
// pass can still delete it: well inside the second a close may take.
constexpr DWORD kCheckGraceMilliseconds = 500;

}  // namespace

std::optional<sys::VerifiedPackage> SystemPlatform::CheckUnlessStopped(const std::string& package,
                                                                       const authenticode::SignerPins& signerPins,
                                                                       std::int32_t announcedVersion,
                                                                       std::string& refusedBy) {
    // The check is bounded (sys::kMaxVerifications) yet CPU-bound and
    // uninterruptible, and a hostile package can make it take a while: it
    // runs on a thread of its own, and the pass waits for that thread or the
    // stop, whichever comes first.
    auto job = std::make_shared<CheckJob>(
        CheckJob{package, signerPins, announcedVersion, nameRule_, std::nullopt, {}, nullptr});
    auto handOver = std::make_unique<std::shared_ptr<CheckJob>>(job);
    // _beginthreadex rather than CreateThread, so that the C runtime knows the thread.
    const sys::UniqueHandle thread(
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &RunCheck, handOver.get(), 0, nullptr)));
    if (!thread)  // no thread: wait here
        return sys::VerifiedPackage::Open(package, signerPins, announcedVersion, nameRule_, &refusedBy);
    handOver.release();  // the thread owns its share of the job now

    const HANDLE objects[2] = {thread.Get(), cancel_.Waitable()};
    const DWORD count = objects[1] != nullptr ? 2 : 1;
    const DWORD result = ::WaitForMultipleObjects(count, objects, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) {
        // A short grace lets a check that is nearly done release the file for
        // the pass to delete; a longer one is left to end with the process.
        ::WaitForSingleObject(thread.Get(), kCheckGraceMilliseconds);
        throw core::UpdateCancelled();
    }
    if (result != WAIT_OBJECT_0)
        ::WaitForSingleObject(thread.Get(), INFINITE);  // the wait failed: the check ends first
    if (job->failure) std::rethrow_exception(job->failure);
    refusedBy = job->refusedBy;
    return std::move(job->verified);
}

update::PackageOutcome SystemPlatform::CheckRunWait(const std::string& package,
                                                    const authenticode::SignerPins& signerPins,
                                                    std::int32_t announcedVersion) {
    using Kind = update::PackageOutcome::Kind;
    cancel_.Checkpoint();
    std::string refusedBy;
    std::optional<sys::VerifiedPackage> verified = CheckUnlessStopped(package, signerPins, announcedVersion, refusedBy);
    if (!verified) return {Kind::kSignatureInvalid, {}, 0, std::move(refusedBy)};
    // A close that came as the check ended: nothing starts.
    cancel_.Checkpoint();
    unsigned long startError = 0;
    const sys::UniqueHandle process = sys::StartProgram(package, SW_SHOW, startError);
    verified->Release();
    if (!process) return {Kind::kCannotStart, sys::SystemErrorText(startError, package), 0, {}};
    // The package's run is no wait a close cuts short: the pass waits for it
    // to end, then deletes it.
    if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0) {
        // Not knowing that it ended is not "ran"; and its file stays until it has.
        const unsigned long waitError = ::GetLastError();
        sys::EndProcess(process.Get());
        return {Kind::kCannotStart, sys::SystemErrorText(waitError, package), 0, {}};
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    return {Kind::kRan, {}, exitCode, {}};
}

}  // namespace dravenor::app
