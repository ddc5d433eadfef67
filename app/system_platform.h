#pragma once
// The update pass's platform on Windows: the registry, the private-profile
// reader, the file system, the signature check and the package's process.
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
    // version's package in its version resource.
    SystemPlatform(core::Cancellation cancel, sys::PackageNameRule nameRule) noexcept
        : cancel_(cancel), nameRule_(nameRule) {}

    bool ProductInstalled() override;
    std::string InstallPath() override;
    std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) override;
    bool FilePresent(const std::string& name) override;
    std::vector<std::string> PresentSuffixes(const std::string& prefix) override;
    std::vector<std::string> FileNamesIn(const std::string& folder) override;
    void RemoveFile(const std::string& name) noexcept override;
    std::unique_ptr<core::DownloadSink> SaveDownload(const std::string& path) override;
    // Starts the package only when it passed the check and no stop was
    // requested, and holds it against writers until its process exists;
    // waits for it to end (a stop does not cut that short). A wait that fails
    // ends the process and counts as kCannotStart.
    update::PackageOutcome CheckRunWait(const std::string& package, const authenticode::SignerPins& signerPins,
                                        std::int32_t announcedVersion) override;

private:
    // `refusedBy`: which gate and rule refused, when the check refused.
    std::optional<sys::VerifiedPackage> CheckUnlessStopped(const std::string& package,
                                                           const authenticode::SignerPins& signerPins,
                                                           std::int32_t announcedVersion, std::string& refusedBy);

    const core::Cancellation cancel_;
    const sys::PackageNameRule nameRule_;
};

}  // namespace dravenor::app
