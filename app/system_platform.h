#pragma once
// The update pass's platform on Windows: the registry, the private-profile
// reader, the file system, the signature check and the package's process.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "sys/registry.h"
#include "sys/signature.h"
#include "update/platform.h"

namespace dravenor::app {

class SystemPlatform : public update::Platform {
public:
    // `cancel` is the pass's (core/cancellation.h): a wait of the platform
    // that a close request may end checks it between its slices. It must
    // outlive the platform.
    explicit SystemPlatform(const core::Cancellation& cancel) noexcept : cancel_(cancel) {}

    bool ProductInstalled() override;
    std::string InstallPath() override;
    std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) override;
    bool FilePresent(const std::string& name) override;
    std::vector<std::string> PresentSuffixes(const std::string& prefix) override;
    std::vector<std::string> FileNamesIn(const std::string& folder) override;
    void RemoveFile(const std::string& name) noexcept override;
    void SaveDownload(const std::string& path, const void* data, std::size_t size) override;
    // Starts the package only when it passed the check, and holds it against
    // writers until its process exists; waits while the windows are served.
    // A wait that fails ends the process and counts as kCannotStart.
    update::PackageOutcome CheckRunWait(const std::string& package, const core::SignerPins& signerPins,
                                        std::int32_t announcedVersion) override;

private:
    std::optional<sys::VerifiedPackage> CheckServingWindows(const std::string& package,
                                                            const core::SignerPins& signerPins,
                                                            std::int32_t announcedVersion);

    const core::Cancellation& cancel_;
};

}  // namespace dravenor::app
