#pragma once
// What the plain framing of TLS records says, where the system's TLS is not
// the same on every system (portable: tested natively).
#include <string_view>

namespace dravenor::net {

// Whether the bytes begin with a record of type alert (21).
bool IsAlertRecord(std::string_view bytes) noexcept;

// Whether the server's first bytes refuse the versions we offer (TLS 1.2 and
// 1.3): an alert protocol_version (70), or a ServerHello that chose a
// version below TLS 1.2 (a TLS 1.3 ServerHello says 1.2 in this field).
bool ServerRefusedOurVersions(std::string_view firstBytes) noexcept;

}  // namespace dravenor::net
