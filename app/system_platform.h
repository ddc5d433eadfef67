#pragma once
// The update pass's platform on Windows: the registry, the private-profile
// reader, the file system, the signature check and the package's process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "signature_check/signature.h"
#include "update/platform.h"

namespace dravenor::app {

class SystemPlatform : public update::Platform {
public:
    // `cancel` is the pass's stop (core/cancellation.h): it ends the wait for
    // the signature check, not the package's run.
    // `nameRule`: how strictly a package must name itself as the announced
    // version's package in its version resource. `maxPackageRunSeconds`: how
    // long the package and the processes it starts may run in all.
    SystemPlatform(core::Cancellation cancel, sys::PackageNameRule nameRule,
                   std::uint32_t maxPackageRunSeconds) noexcept
        : cancel_(cancel), nameRule_(nameRule), maxPackageRunSeconds_(maxPackageRunSeconds) {}

    bool ProductInstalled() override;
    std::string InstallPath() override;
    std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) override;
    bool FilePresent(const std::string& name) override;
    std::vector<std::string> PresentSuffixes(const std::string& prefix) override;
    std::vector<std::string> FileNamesIn(const std::string& folder) override;
    bool OtherProcessRunning(std::uint32_t processId) override;
    void RemoveFile(const std::string& name) noexcept override;
    std::unique_ptr<core::DownloadSink> SaveDownload(const std::string& path) override;
    // Starts the package only when it passed the check and no stop was
    // requested, and holds it against writers until its process exists;
    // waits until it and every process it started have ended (a stop does
    // not cut that short), at most the run's limit, past which they are all
    // ended (kRanTooLong). A wait that fails ends them and counts as
    // kCannotStart.
    update::PackageOutcome CheckRunWait(const std::string& package, const authenticode::SignerPins& signerPins,
                                        std::int32_t announcedVersion) override;
    std::chrono::system_clock::time_point Now() override;
    std::optional<update::AcceptedVersionFile> AcceptedVersion() override;
    void StoreAcceptedVersion(const update::AcceptedVersionFile& accepted) override;
    // Quick and bounded (a few small files, the verification budget): no
    // thread of its own; a stop that came meanwhile is honoured after it.
    update::VersionFileSignature CheckVersionFileSignature(const std::string& versionFile, const std::string& signature,
                                                           const authenticode::SignerPins& pins) override;

private:
    // `refusedBy`: which gate and rule refused, when the check refused.
    std::optional<sys::VerifiedPackage> CheckUnlessStopped(const std::string& package,
                                                           const authenticode::SignerPins& signerPins,
                                                           std::int32_t announcedVersion, std::string& refusedBy);

    const core::Cancellation cancel_;
    const sys::PackageNameRule nameRule_;
    const std::uint32_t maxPackageRunSeconds_;
};

}  // namespace dravenor::app
