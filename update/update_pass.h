#pragma once
// The update pass, the one job of the program: is the product installed,
// which pattern version is the newest, and if the product lacks it, fetch,
// check, run and delete the vendor's package. It shows its steps on a
// StatusView and reaches the machine through a Platform; it knows no window.
#include <cstdint>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "http/http_client.h"
#include "update/download.h"
#include "update/platform.h"
#include "update/pass_settings.h"
#include "update/status_view.h"

namespace dravenor::update {

// How a pass that did not fail ended.
struct PassEnd {
    enum class Kind {
        kNotInstalled,   // the product's registry key does not open
        kAlreadyNewest,  // the announced pattern, or a newer one, is installed
        kUpdated,        // the announced pattern's package was checked and ran, and the pattern is there
    };
    Kind kind = Kind::kNotInstalled;
    std::int32_t version = 0;  // the announced version; 0 when not installed
    bool operator==(const PassEnd&) const = default;
};

class UpdatePass {
public:
    // The version file is a few lines of INI text; anything larger is not one.
    static constexpr std::uint64_t kMaxVersionFileBytes = 65536;
    // Its detached signature: a signer's certificate and a chain or two.
    static constexpr std::uint64_t kMaxVersionSignatureBytes = 65536;

    // The client is the caller's, with its timeouts set. Every wait of the
    // pass's transfers and every move of the gauge is a checkpoint of
    // `cancel` (core/cancellation.h): the caller's keep-alive runs there and a
    // requested stop ends the pass with UpdateCancelled.
    UpdatePass(const PassSettings& settings, StatusView& view, Platform& platform, net::HttpClient& http,
               const core::Cancellation& cancel);
    UpdatePass(const UpdatePass&) = delete;
    UpdatePass& operator=(const UpdatePass&) = delete;

    // Returns at every normal end: not installed, already the newest, updated.
    // Any failure is thrown (core::Exception and its kinds) and ends the
    // pass where it happens; so does UpdateCancelled.
    PassEnd Run();

private:
    // The gauge follows a download's body: its count of the HEAD's announced length.
    class GaugeProgress : public DownloadProgress {
    public:
        explicit GaugeProgress(UpdatePass& pass) noexcept : pass_(pass) {}
        void LengthAnnounced(std::int32_t length) override { pass_.downloadSize_ = length; }
        void TransferStarted(std::uint64_t) override {}
        void TransferProgressed(std::uint64_t countInTransfer) override;
        void TransferEnded() override {}

    private:
        UpdatePass& pass_;
    };

    std::optional<std::string> CheckInstalled();
    void RemoveLeftovers(const std::string& installPath);
    std::int32_t LatestVersion(const std::string& installPath);
    std::int32_t SignedLatestVersion(const std::string& url, const std::string& copy,
                                     const authenticode::SignerPins& pins);
    void DownloadSignature(const std::string& url, const std::string& path);
    void TrustVersionFile(const std::string& copy, const std::string& signatureCopy,
                          const authenticode::SignerPins& pins);
    PassEnd UpdatePattern(const std::string& installPath, std::int32_t version);
    bool AlreadyNewest(const std::string& installPath, std::int32_t version);
    void RunPackage(const std::string& installPath, const std::string& package, std::int32_t version);
    // Deletes the package when the run ends, however it ends.
    class PackageRemoval {
    public:
        PackageRemoval(Platform& platform, const std::string& package) noexcept
            : platform_(platform), package_(package) {}
        ~PackageRemoval() { platform_.RemoveFile(package_); }
        PackageRemoval(const PackageRemoval&) = delete;
        PackageRemoval& operator=(const PackageRemoval&) = delete;

    private:
        Platform& platform_;
        const std::string& package_;
    };
    // Deletes the version file's copies when the step ends, however it ends.
    class CopiesRemoval {
    public:
        CopiesRemoval(Platform& platform, const std::string& first, const std::string& second) noexcept
            : platform_(platform), first_(first), second_(second) {}
        ~CopiesRemoval() {
            platform_.RemoveFile(first_);
            platform_.RemoveFile(second_);
        }
        CopiesRemoval(const CopiesRemoval&) = delete;
        CopiesRemoval& operator=(const CopiesRemoval&) = delete;

    private:
        Platform& platform_;
        const std::string& first_;
        const std::string& second_;
    };
    // A body larger than maxBytes fails before more than that is written.
    void Download(const std::string& url, const std::string& path, std::uint64_t maxBytes);

    const PassSettings& settings_;
    StatusView& view_;
    Platform& platform_;
    net::HttpClient& http_;
    const core::Cancellation& cancel_;
    GaugeProgress gauge_{*this};
    // The announced length of the current download; the gauge's 100%.
    std::int32_t downloadSize_ = 0;
};

}  // namespace dravenor::update
