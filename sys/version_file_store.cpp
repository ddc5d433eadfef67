/*
 * Keeps one record, a serial and a 32-byte hash, as two values under a single HKEY_LOCAL_MACHINE
 * key. Reader and writer both ask for the 32-bit registry view, so they meet the same key whatever
 * the bitness of the process. Registry failures become RegistryError carrying the value's name,
 * while a missing value comes back from ReadValue as an empty optional, so that the reader can
 * tell an empty store from half a record.
 */
#include "sys/version_file_store.h"

#include <windows.h>

#include <limits>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "sys/unique_handle.h"

namespace dravenor::sys {
namespace {

constexpr wchar_t kKey[] = L"Software\\KestrumWare\\DravenorUpdate";
constexpr wchar_t kSerialValue[] = L"VersionFileSerial";
constexpr wchar_t kHashValue[] = L"VersionFileSha256";
constexpr char kSerialName[] = "VersionFileSerial";
constexpr char kHashName[] = "VersionFileSha256";
constexpr DWORD kHashBytes = 32;
constexpr auto kLargestSerial = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

[[noreturn]] void Unreadable(const char* name) {
    throw core::RegistryError(core::messages::kRegistryGetDataFailedPrefix + std::string(name) + "'");
}
[[noreturn]] void WrongType(const char* name) {
    throw core::RegistryError(core::messages::kRegistryInvalidTypePrefix + std::string(name) + "'");
}

// The value's bytes; empty when it is absent; throws when it cannot be read.
std::optional<std::vector<BYTE>> ReadValue(HKEY key, const wchar_t* value, const char* name, DWORD wantedType,
                                           DWORD wantedSize) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Asks for type and size without a buffer, so a value of the wrong kind is refused before
    // anything is allocated for it.
    const LSTATUS probe = ::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size);
    if (probe == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (probe != ERROR_SUCCESS) Unreadable(name);
    if (type != wantedType || size != wantedSize) WrongType(name);
    std::vector<BYTE> data(size);
    // In: the buffer's size; out: the bytes delivered. The value may have been changed since the
    // probe, so size and type are checked again after this call.
    DWORD read = size;
    if (::RegQueryValueExW(key, value, nullptr, &type, data.data(), &read) != ERROR_SUCCESS || read != wantedSize ||
        type != wantedType) {
        Unreadable(name);
    }
    return data;
}

void WriteValue(HKEY key, const wchar_t* value, const char* name, DWORD type, const void* data, DWORD size) {
    if (::RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS) {
        throw core::RegistryError(core::messages::kRegistrySetDataFailedPrefix + std::string(name) + "'");
    }
}

}  // namespace

std::optional<StoredVersionFile> ReadStoredVersionFile() {
    UniqueHKey key;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put());
    if (opened == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (opened != ERROR_SUCCESS) Unreadable(kSerialName);
    const auto serial = ReadValue(key.Get(), kSerialValue, kSerialName, REG_QWORD, sizeof(std::uint64_t));
    const auto hash = ReadValue(key.Get(), kHashValue, kHashName, REG_BINARY, kHashBytes);
    // Only both values missing together means that nothing is stored; one without the other throws
    // under the name of the missing one.
    if (!serial && !hash) return std::nullopt;
    if (!serial) Unreadable(kSerialName);
    if (!hash) Unreadable(kHashName);
    std::uint64_t number = 0;
    // Least significant byte first: 02 01 and six zero bytes give 2 + (1 << 8) = 258. The widening
    // comes before the shift, which reaches 56 bits and would overflow an int. ReadValue has
    // already assured eight bytes.
    for (std::size_t i = 0; i < sizeof number; ++i) number |= std::uint64_t((*serial)[i]) << (8 * i);
    // No serial the program accepts is 0 or above the signed range: such a value was not written by it.
    if (number == 0 || number > kLargestSerial) WrongType(kSerialName);
    return StoredVersionFile{number, std::vector<std::uint8_t>(hash->begin(), hash->end())};
}

void WriteStoredVersionFile(const StoredVersionFile& stored) {
    // Checked before the key is opened, so a hash of another length changes nothing in the
    // registry; the write below passes kHashBytes as its size and would read past the end of a
    // shorter vector.
    if (stored.sha256.size() != kHashBytes)
        throw core::RegistryError(core::messages::kRegistrySetDataFailedPrefix + std::string(kHashName) + "'");
    UniqueHKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.Put(), nullptr) != ERROR_SUCCESS) {
        throw core::RegistryError(core::messages::kRegistrySetDataFailedPrefix + std::string(kSerialName) + "'");
    }
    BYTE serial[sizeof(std::uint64_t)];
    // The reverse of the reader's loop: 258 becomes 02 01 and six zero bytes.
    for (std::size_t i = 0; i < sizeof serial; ++i) serial[i] = static_cast<BYTE>(stored.serial >> (8 * i));
    WriteValue(key.Get(), kHashValue, kHashName, REG_BINARY, stored.sha256.data(), kHashBytes);
    WriteValue(key.Get(), kSerialValue, kSerialName, REG_QWORD, serial, sizeof serial);
}

}  // namespace dravenor::sys
