#include "update/update_pass.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "core/exception.h"
#include "core/progress.h"
#include "core/text_rules.h"
#include "update/download.h"
#include "update/leftovers.h"
#include "update/texts.h"
#include "update/version_file_rules.h"

namespace dravenor::update {
namespace {

// A bare host[:port] setting is plain HTTP, as it always was; one that
// names its scheme ("https://host[:port]") keeps it, and the client refuses
// a scheme it cannot speak.
std::string ServerUrl(const std::string& hostSetting, std::string_view path) {
    const bool namesScheme = hostSetting.find("://") != std::string::npos;
    return (namesScheme ? hostSetting : "http://" + hostSetting) + std::string(path);
}

}  // namespace

UpdatePass::UpdatePass(const PassSettings& settings, StatusView& view, Platform& platform, net::HttpClient& http,
                       const core::Cancellation& cancel)
    : settings_(settings), view_(view), platform_(platform), http_(http), cancel_(cancel) {}

void UpdatePass::GaugeProgress::TransferProgressed(std::uint64_t countInTransfer) {
    const auto count =
        static_cast<std::int32_t>(std::min<std::uint64_t>(countInTransfer, std::numeric_limits<std::int32_t>::max()));
    pass_.view_.SetProgress(core::ProgressPosition(count, pass_.downloadSize_));
    pass_.cancel_.Checkpoint();
}

PassEnd UpdatePass::Run() {
    const std::optional<std::string> installPath = CheckInstalled();
    if (!installPath) return {PassEnd::Kind::kNotInstalled, 0};
    RemoveLeftovers(*installPath);
    const std::int32_t version = LatestVersion(*installPath);
    return UpdatePattern(*installPath, version);
}

// Is the product installed, and where: its registry key and install path.
std::optional<std::string> UpdatePass::CheckInstalled() {
    if (!platform_.ProductInstalled()) {
        view_.SetInstallLine(view_.InstallLine() + texts::kNotInstalledSuffix);
        return std::nullopt;
    }
    view_.SetInstallLine(view_.InstallLine() + texts::kInstalledSuffix);
    return platform_.InstallPath();
}

// A run that was killed (its package still running, a save cut short) leaves
// files that nothing else would ever remove. The caller holds the machine's
// one-pass lock, so none of them should belong to a pass that still runs;
// where the lock could not be had, a temporary file whose writer still runs
// stays (a package that another pass holds open or runs cannot be deleted,
// and stays too). An empty install path names no folder of the product (its
// files would go to the drive's root): nothing is cleaned there.
void UpdatePass::RemoveLeftovers(const std::string& installPath) {
    if (installPath.empty()) return;
    for (const std::string& name : platform_.FileNamesIn(installPath)) {
        // The same form of name as the pass saves it under.
        if (!IsLeftoverOfEarlierRun(name)) continue;
        const std::optional<std::uint32_t> writer = TemporaryFileProcess(name);
        if (writer && platform_.OtherProcessRunning(*writer)) continue;
        platform_.RemoveFile(installPath + "/" + name);
    }
}

// The newest pattern version: the update server's version file, fetched into
// the install folder, read, and deleted again.
std::int32_t UpdatePass::LatestVersion(const std::string& installPath) {
    const std::string url = ServerUrl(settings_.updateHost, "/quickvane/server.ini");
    const std::string copy = installPath + "/server.ini";

    // A mistyped pin must neither trust nobody quietly nor look like it trusts somebody.
    if (!settings_.versionFilePins) {
        throw core::UpdateError(std::string(texts::kInvalidPinsPrefix) + settings_.versionFilePinSetting);
    }
    if (!settings_.versionFilePins->Hex().empty()) return SignedLatestVersion(url, copy, *settings_.versionFilePins);

    view_.SetVersionLine(texts::kConnecting);
    Download(url, copy, kMaxVersionFileBytes);
    view_.SetVersionLine(texts::kConnected);
    http_.Disconnect();

    const std::string text = platform_.ReadIniValue(copy, "PATTERN", "Version");
    platform_.RemoveFile(copy);

    // A version file without a valid number (a captive portal's page, a broken
    // upload) must not lead to fetching and running a package for a version
    // the server never announced.
    const std::optional<std::int32_t> version = core::ParsePatternVersion(text);
    if (!version) throw core::UpdateError(texts::kNoValidVersion);
    return *version;
}

// The version file as a pinned key signed it: beside it on the server its
// detached signature, fetched the same way; both copies go however the step
// ends. Whoever answers for the server can hand out any file it once got, so
// a valid signature alone is not enough: the file must not have expired, and
// its serial must not go back.
std::int32_t UpdatePass::SignedLatestVersion(const std::string& url, const std::string& copy,
                                             const authenticode::SignerPins& pins) {
    const std::string signatureCopy = copy + ".p7s";
    const CopiesRemoval removal(platform_, copy, signatureCopy);

    view_.SetVersionLine(texts::kConnecting);
    Download(url, copy, kMaxVersionFileBytes);
    DownloadSignature(url + ".p7s", signatureCopy);
    view_.SetVersionLine(texts::kConnected);
    http_.Disconnect();

    TrustVersionFile(copy, signatureCopy, pins);
    const std::optional<std::int32_t> version =
        core::ParsePatternVersion(platform_.ReadIniValue(copy, "PATTERN", "Version"));
    if (!version) throw core::UpdateError(texts::kNoValidVersion);
    return *version;
}

// A signature that cannot be fetched is a refusal, never a way back to the
// unsigned file: a server that stops serving it must not turn the check off.
// Only a 200 answer carries the file (a 206 is a part of it).
void UpdatePass::DownloadSignature(const std::string& url, const std::string& path) {
    std::optional<std::string> failure;
    try {
        const net::Answer head = http_.Head(url, cancel_);
        gauge_.LengthAnnounced(head.contentLength);
        const std::unique_ptr<core::DownloadSink> file = platform_.SaveDownload(path);
        const net::Answer get = http_.Get(url, *file, kMaxVersionSignatureBytes, cancel_, &gauge_);
        if (head.status != 200 || get.status != 200) {
            failure = "HTTP " + std::to_string(head.status != 200 ? head.status : get.status);
        } else {
            file->Commit();
        }
    } catch (const core::Exception& error) {
        failure = error.Message();
    }
    if (failure) throw core::UpdateError(texts::VersionSignatureNotFetched(*failure));
}

// The order says what a refusal means: only signed bytes are read for the
// serial and the expiry, and the store changes only for a file that passed
// every rule, so that no refused file can move what the PC accepts.
void UpdatePass::TrustVersionFile(const std::string& copy, const std::string& signatureCopy,
                                  const authenticode::SignerPins& pins) {
    const VersionFileSignature signature = platform_.CheckVersionFileSignature(copy, signatureCopy, pins);
    // The box keeps one text for every invalid signature; the event log also names the rule.
    if (!signature.valid) throw core::SignatureRefused(texts::kVersionSignatureInvalid, signature.refusal);

    const std::optional<std::uint64_t> serial =
        ParseVersionFileSerial(platform_.ReadIniValue(copy, "PATTERN", "Serial"));
    const std::string expiresText = platform_.ReadIniValue(copy, "PATTERN", "Expires");
    const auto expires = ParseVersionFileExpiry(expiresText);
    if (!serial || !expires) throw core::UpdateError(texts::kVersionFileUndated);
    if (*expires < std::chrono::floor<std::chrono::seconds>(platform_.Now()))
        throw core::UpdateError(texts::VersionFileExpired(expiresText));

    const std::optional<AcceptedVersionFile> accepted = platform_.AcceptedVersion();
    if (accepted && *serial < accepted->serial) {
        throw core::UpdateError(texts::VersionFileOlder(*serial, accepted->serial));
    }
    if (accepted && *serial == accepted->serial) {
        // The same file again (a server that has nothing newer yet); under
        // the same serial another file is a signer's mistake or a fork.
        if (signature.sha256 != accepted->sha256) throw core::UpdateError(texts::VersionFileReplaced(*serial));
        return;
    }
    platform_.StoreAcceptedVersion({*serial, signature.sha256});
}

// Is the newest pattern installed; if not, fetch the vendor's package and run it.
PassEnd UpdatePass::UpdatePattern(const std::string& installPath, std::int32_t version) {
    const std::string versionText = std::to_string(version);
    const std::string url = ServerUrl(settings_.downloadHost, "/support/downloads/pattern/LPT$" + versionText + ".exe");
    // A forward slash before "LPT$", whatever the install path ends with: the product's own name.
    const std::string package = installPath + "/LPT$" + versionText + ".exe";

    view_.SetVersionLine(texts::kNewestPrefix + versionText);
    if (AlreadyNewest(installPath, version)) {
        view_.SetPatternLine(texts::kAlreadyNewest);
        return {PassEnd::Kind::kAlreadyNewest, version};
    }

    view_.SetPatternLine(texts::kDownloading);
    Download(url, package, settings_.maxPackageBytes);
    view_.SetPatternLine(texts::kDownloaded);
    http_.Disconnect();

    RunPackage(installPath, package, version);
    return {PassEnd::Kind::kUpdated, version};
}

// The product holds this pattern, or a newer one: a server that announces an
// older version (a stale mirror, a replayed answer) must not bring an older
// pattern back. No separator before "lpt$vpn.", as the product names it.
bool UpdatePass::AlreadyNewest(const std::string& installPath, std::int32_t version) {
    const std::string patternPrefix = installPath + "lpt$vpn.";
    if (platform_.FilePresent(patternPrefix + std::to_string(version))) return true;
    // The highest number among the present names that read as one; other suffixes are ignored.
    std::optional<std::int32_t> highest;
    for (const std::string& suffix : platform_.PresentSuffixes(patternPrefix)) {
        const std::optional<std::int32_t> number = core::ParsePatternVersion(suffix);
        if (number && (!highest || *number > *highest)) highest = number;
    }
    return highest && *highest > version;
}

// Downloaded code runs only when it carries a valid signature from a pinned
// signer, and a run counts only when it left the pattern installed. Whatever
// the outcome, the package does not stay behind.
void UpdatePass::RunPackage(const std::string& installPath, const std::string& package, std::int32_t version) {
    const PackageRemoval removal(platform_, package);
    // A mistyped pin must neither trust nobody quietly nor look like it trusts somebody.
    if (!settings_.signerPins) throw core::UpdateError(std::string(texts::kInvalidPinsPrefix) + settings_.pinSetting);
    const PackageOutcome outcome = platform_.CheckRunWait(package, *settings_.signerPins, version);
    switch (outcome.kind) {
    case PackageOutcome::Kind::kRan:
        // A package that failed, or another program, installs nothing: by the
        // same presence test as before the download.
        if (!platform_.FilePresent(installPath + "lpt$vpn." + std::to_string(version))) {
            throw core::UpdateError(
                texts::PatternNotInstalled(std::to_string(version), std::to_string(outcome.exitCode)));
        }
        view_.SetPatternLine(texts::kExtracted);
        return;
    case PackageOutcome::Kind::kSignatureInvalid:
        throw core::SignatureRefused(texts::InvalidSignature(package), outcome.refusedBy);
    case PackageOutcome::Kind::kCannotStart:
        // Reporting success for a package that never ran would leave the
        // pattern silently out of date.
        throw core::UpdateError(texts::CannotStart(package, outcome.systemReason));
    case PackageOutcome::Kind::kRanTooLong:
        // A package that never ends must not hold the pass, and with it
        // every later start, for ever; what it left half-done is its own.
        throw core::UpdateError(texts::RanTooLong(package, outcome.runLimitSeconds));
    }
}

void UpdatePass::Download(const std::string& url, const std::string& path, std::uint64_t maxBytes) {
    DownloadToFile(http_, url, *platform_.SaveDownload(path), maxBytes, cancel_, &gauge_);
}

}  // namespace dravenor::update
