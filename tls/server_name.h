#pragma once
// What a TLS server's host is for its certificate and its handshake. A host
// written as a dotted IPv4 address (four decimal numbers of up to three
// digits, as socket/ takes an address without asking a resolver) is an
// address: only an IP address entry of the certificate's subjectAltName can
// name it (never a DNS name, a wildcard such as "*.0.0.1", or the common
// name), and it is not sent as the server name indication, which carries
// DNS names only (RFC 6066). A host whose last label is a number in any
// other form ("127.1", "2130706433", "0x7f.1") is neither: a resolver may
// read it as an address, so no DNS name of a certificate may match it.
// Portable, so tested natively.
#include <array>
#include <cstdint>
#include <string_view>

namespace dravenor::net {

enum class HostKind {
    kDnsName,
    kIpv4Address,
    kNumericNotDotted,  // matched by no certificate
};

struct ServerHost {
    HostKind kind = HostKind::kDnsName;
    std::array<std::uint8_t, 4> address{};  // in network order, for kIpv4Address
};

ServerHost ClassifyServerHost(std::string_view host) noexcept;

}  // namespace dravenor::net
