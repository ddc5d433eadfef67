/*
 * Reads fixed offsets of the first record in a byte string, with the length tested before each
 * access, and treats bytes too short to judge as no refusal.
 */
#include "tls/tls_records.h"

namespace dravenor::net {
namespace {

constexpr unsigned char kAlert = 21;
constexpr unsigned char kHandshake = 22;
constexpr unsigned char kServerHello = 2;
constexpr unsigned char kProtocolVersionAlert = 70;
constexpr std::size_t kRecordHeader = 5;  // type, version (2), length (2)

unsigned char At(std::string_view bytes, std::size_t index) noexcept {
    return static_cast<unsigned char>(bytes[index]);
}

}  // namespace

bool IsAlertRecord(std::string_view bytes) noexcept { return !bytes.empty() && At(bytes, 0) == kAlert; }

bool ServerRefusedOurVersions(std::string_view bytes) noexcept {
    if (bytes.size() < kRecordHeader + 2) return false;
    // An alert's body is level, then description, so the description is byte 6, which the length
    // test above guarantees.
    if (At(bytes, 0) == kAlert) return At(bytes, kRecordHeader + 1) == kProtocolVersionAlert;
    // Handshake type (1), length (3), then the chosen version (2).
    if (At(bytes, 0) != kHandshake || bytes.size() < kRecordHeader + 6) return false;
    if (At(bytes, kRecordHeader) != kServerHello) return false;
    // TLS 1.1 arrives as bytes 3 and 2, giving 0x0302, which is below 0x0303 and so refused.
    const unsigned version = At(bytes, kRecordHeader + 4) << 8 | At(bytes, kRecordHeader + 5);
    return version < 0x0303;
}

}  // namespace dravenor::net
