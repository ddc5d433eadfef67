#include "app/system_platform.h"

#include "save/file_save.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/profile.h"
#include "sys/wide_text.h"
#include "ui/wait.h"
#include "ui/worker_wait.h"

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

void SystemPlatform::SaveDownload(const std::string& path, const void* data, std::size_t size) {
    save::SaveToFile(path, data, size);
}

std::optional<sys::VerifiedPackage> SystemPlatform::CheckServingWindows(const std::string& package,
                                                                        const core::SignerPins& signerPins,
                                                                        std::int32_t announcedVersion) {
    // The check is bounded (sys::kMaxVerifications), yet a hostile package
    // can make it take a while: it runs on a worker so that the window keeps
    // answering, and a close request (a checkpoint of the pass's
    // cancellation) ends the pass once the worker has let go of the file.
    std::optional<sys::VerifiedPackage> verified;
    ui::RunOnWorker([&] { verified = sys::VerifiedPackage::Open(package, signerPins, announcedVersion); },
                    [this] { cancel_.Checkpoint(); });
    return verified;
}

update::PackageOutcome SystemPlatform::CheckRunWait(const std::string& package, const core::SignerPins& signerPins,
                                                    std::int32_t announcedVersion) {
    using Kind = update::PackageOutcome::Kind;
    std::optional<sys::VerifiedPackage> verified = CheckServingWindows(package, signerPins, announcedVersion);
    if (!verified) return {Kind::kSignatureInvalid, {}};
    unsigned long startError = 0;
    const sys::UniqueHandle process = sys::StartProgram(package, SW_SHOW, startError);
    verified->Release();
    if (!process) return {Kind::kCannotStart, sys::SystemErrorText(startError, package)};
    if (!ui::WaitServingWindows(process.Get())) {
        // Not knowing that it ended is not "ran"; and its file stays until it has.
        const unsigned long waitError = ::GetLastError();
        sys::EndProcess(process.Get());
        return {Kind::kCannotStart, sys::SystemErrorText(waitError, package)};
    }
    return {Kind::kRan, {}};
}

}  // namespace dravenor::app
