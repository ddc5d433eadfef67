// What a TLS server's host is for its certificate and its server name
// indication, and that an address reads the same here as for the socket.
#include "tls/server_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "socket/socket.h"

namespace dravenor::net {
namespace {

struct Row {
    const char* host;
    HostKind kind;
    std::array<std::uint8_t, 4> address;
};

const Row kRows[] = {
    {"localhost", HostKind::kDnsName, {}},
    {"update.kestrum.com", HostKind::kDnsName, {}},
    {"1password.example", HostKind::kDnsName, {}},
    {"127.0.0.1", HostKind::kIpv4Address, {127, 0, 0, 1}},
    {"10.20.30.255", HostKind::kIpv4Address, {10, 20, 30, 255}},
    {"010.0.0.1", HostKind::kIpv4Address, {10, 0, 0, 1}},  // decimal, as the socket reads it
    {"127.1", HostKind::kNumericNotDotted, {}},
    {"2130706433", HostKind::kNumericNotDotted, {}},
    {"0x7f.0.0.1", HostKind::kNumericNotDotted, {}},
    {"127.0.0.1.", HostKind::kNumericNotDotted, {}},
    {"256.0.0.1", HostKind::kNumericNotDotted, {}},
    {"1.2.3.4.5", HostKind::kNumericNotDotted, {}},
    {"0001.0.0.1", HostKind::kNumericNotDotted, {}},
    {"host.0x10", HostKind::kNumericNotDotted, {}},
    {"+1.0.0.1", HostKind::kNumericNotDotted, {}},
    {"", HostKind::kDnsName, {}},
};

TEST(ServerName, AnAddressIsADottedQuadAndANumericLastLabelIsNoName) {
    for (const Row& row : kRows) {
        const ServerHost server = ClassifyServerHost(row.host);
        EXPECT_EQ(server.kind, row.kind) << row.host;
        if (row.kind == HostKind::kIpv4Address) {
            EXPECT_EQ(server.address, row.address) << row.host;
        }
    }
}

// Whatever the socket connects to without a resolver, the certificate check
// holds to that address: the two readings never part.
TEST(ServerName, TakesAsAnAddressWhatTheSocketTakesAsOne) {
    for (const Row& row : kRows) {
        const std::optional<Ipv4Address> socketAddress = ParseDottedIpv4(row.host);
        const ServerHost server = ClassifyServerHost(row.host);
        EXPECT_EQ(socketAddress.has_value(), server.kind == HostKind::kIpv4Address) << row.host;
        if (socketAddress) {
            const Ipv4Address bytes = Ipv4Address(server.address[0]) << 24 | Ipv4Address(server.address[1]) << 16 |
                                      Ipv4Address(server.address[2]) << 8 | server.address[3];
            EXPECT_EQ(bytes, *socketAddress) << row.host;
        }
    }
}

}  // namespace
}  // namespace dravenor::net
