#pragma once
// What the update pass needs of the machine it runs on: the product's
// registration, a few file operations, and the pattern package's
// check-run-wait. The Windows program implements it with sys/; tests fake it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authenticode/signer_pins.h"
#include "core/download_sink.h"

namespace dravenor::update {

struct PackageOutcome {
    enum class Kind {
        kRan,               // checked, started, and its process has ended
        kSignatureInvalid,  // refused by the signature check: never started
        kCannotStart,       // checked, but the system could not start it, or not wait for its end
        kRanTooLong,        // its processes were still running at the run's time limit, and were ended
    };
    Kind kind = Kind::kRan;
    std::string systemReason{};         // kCannotStart: the system's words, the package's name filled in
    std::uint32_t exitCode = 0;         // kRan: the exit code of the package's own process
    std::uint32_t runLimitSeconds = 0;  // kRanTooLong: the limit it ran past
    std::string refusedBy{};            // kSignatureInvalid: the gate and the rule of the check that refused
};

// The version file this PC accepted last: the highest serial it took, and
// the SHA-256 of that file's bytes.
struct AcceptedVersionFile {
    std::uint64_t serial = 0;
    std::vector<std::uint8_t> sha256;
    bool operator==(const AcceptedVersionFile&) const = default;
};

// The verdict on a version file's detached signature.
struct VersionFileSignature {
    bool valid = false;
    std::vector<std::uint8_t> sha256;  // of the version file's bytes, as checked
    std::string refusal;               // when not valid: which rule refused, for diagnosis
};

class Platform {
public:
    virtual ~Platform() = default;

    // Whether the product's registry key opens (read-only, one attempt): the
    // product is installed.
    virtual bool ProductInstalled() = 0;
    // The install path as registered, unaltered (empty when the key or the
    // value is missing, or the value is empty). Throws RegistryError when the
    // value exists but cannot be read as text.
    virtual std::string InstallPath() = 0;
    // One key of an INI file by the system's private-profile rules; empty when
    // the file, the section or the key is missing.
    virtual std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) = 0;
    // The installed-pattern presence test (sys::FilePresent on Windows).
    virtual bool FilePresent(const std::string& name) = 0;
    // The rest of the name after `prefix` of every file that the presence
    // test counts and whose name begins with `prefix` (without regard to
    // case). Errors give what was found so far, or nothing.
    virtual std::vector<std::string> PresentSuffixes(const std::string& prefix) = 0;
    // The names of the files (no folders) directly in `folder`. Errors give
    // what was found so far, or nothing.
    virtual std::vector<std::string> FileNamesIn(const std::string& folder) = 0;
    // Whether a process other than this one runs under `processId`.
    // Unsure (no rights to ask) counts as running.
    virtual bool OtherProcessRunning(std::uint32_t processId) = 0;
    // Deletes a file; the outcome is not reported.
    virtual void RemoveFile(const std::string& name) noexcept = 0;
    // The save of a download as the file at `path`: the body streams into
    // it as it arrives, and the file is replaced only at its Commit, once
    // every byte is in; dropped uncommitted, it leaves the file as it was
    // (save/file_save.h on Windows). Its calls throw FileCreateError /
    // FileWriteError.
    virtual std::unique_ptr<core::DownloadSink> SaveDownload(const std::string& path) = 0;
    // Checks the package's signature against the pins as the package of the
    // announced version (a package that names itself for another version is
    // refused as kSignatureInvalid), starts it, waits until it and every
    // process it started have ended, within the run's time limit. Returns
    // only once every process of a started package has ended.
    virtual PackageOutcome CheckRunWait(const std::string& package, const authenticode::SignerPins& signerPins,
                                        std::int32_t announcedVersion) = 0;

    // The PC's clock, which a version file's expiry is judged by.
    virtual std::chrono::system_clock::time_point Now() = 0;
    // The version file accepted last; empty when none was ever accepted.
    // Throws RegistryError when what is stored cannot be read or is not of
    // its form: a store that reads as empty would undo every earlier pass.
    virtual std::optional<AcceptedVersionFile> AcceptedVersion() = 0;
    // Stores the accepted version file; throws RegistryError when it cannot.
    virtual void StoreAcceptedVersion(const AcceptedVersionFile& accepted) = 0;
    // Whether `signature` is a detached signature over the bytes of
    // `versionFile` by a key that `pins` trust, by the strength rules and
    // bounds of the package check.
    virtual VersionFileSignature CheckVersionFileSignature(const std::string& versionFile, const std::string& signature,
                                                           const authenticode::SignerPins& pins) = 0;
};

}  // namespace dravenor::update
