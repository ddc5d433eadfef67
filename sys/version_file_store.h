#pragma once
// Where a PC keeps the version file it accepted last, so that a later pass
// can refuse an older one: HKLM\Software\KestrumWare\DravenorUpdate (the
// 32-bit view, beside the product's own key), VersionFileSerial (REG_QWORD)
// and VersionFileSha256 (REG_BINARY, 32 bytes).
#include <cstdint>
#include <optional>
#include <vector>

namespace dravenor::sys {

struct StoredVersionFile {
    std::uint64_t serial = 0;
    std::vector<std::uint8_t> sha256;
};

// Empty when neither value is there (no file accepted yet). Throws
// RegistryError when the key cannot be opened for another reason than its
// absence, or a value is missing beside the other, cannot be read, or is not
// of its type and size: an unreadable store is never taken as an empty one.
std::optional<StoredVersionFile> ReadStoredVersionFile();

// Writes both values (the key made when missing); throws RegistryError when
// one cannot be written. The hash goes first: a pass cut off between the two
// leaves the old serial with the new hash, which only the next higher serial
// (or the new file itself, once re-signed) gets past, never an older file.
void WriteStoredVersionFile(const StoredVersionFile& stored);

}  // namespace dravenor::sys
