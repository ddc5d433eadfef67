// The record framing rules that read a server's refusal and its TLS close the
// same way under every system TLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tls/tls_records.h"

namespace dravenor::net {
namespace {

// Takes numbers instead of a string literal because the records contain zero bytes, at which a
// literal converted to a string would end.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes += static_cast<char>(v);
    return bytes;
}

struct RecordCase {
    const char* what;
    std::string bytes;
    bool refused;
};

TEST(ServerRefusedOurVersions, Table) {
    // Several rows are the first one with a single change that must turn the verdict: another
    // first byte (application data), another sixth byte (another handshake message), or the last
    // byte missing (cut before its version). The two complete alerts show that an alert alone is
    // not a refusal of the version; its last byte decides between 0x46 and 0x28.
    const std::vector<RecordCase> cases = {
        {"ServerHello choosing TLS 1.0", Bytes({0x16, 0x03, 0x01, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x01}),
         true},
        {"ServerHello choosing TLS 1.1", Bytes({0x16, 0x03, 0x02, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x02}),
         true},
        {"ServerHello choosing SSL 3", Bytes({0x16, 0x03, 0x00, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x00}), true},
        {"ServerHello choosing TLS 1.2", Bytes({0x16, 0x03, 0x03, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x03}),
         false},
        // TLS 1.3 names 1.2 in the legacy field (its own version is in an extension).
        {"ServerHello of TLS 1.3", Bytes({0x16, 0x03, 0x03, 0x00, 0x7a, 0x02, 0x00, 0x00, 0x76, 0x03, 0x03}), false},
        {"alert protocol_version", Bytes({0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x46}), true},
        {"alert handshake_failure", Bytes({0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28}), false},
        {"another handshake message", Bytes({0x16, 0x03, 0x01, 0x00, 0x51, 0x0b, 0x00, 0x00, 0x4d, 0x03, 0x01}), false},
        {"application data", Bytes({0x17, 0x03, 0x01, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x01}), false},
        {"a ServerHello cut before its version", Bytes({0x16, 0x03, 0x01, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03}),
         false},
        {"an alert cut short", Bytes({0x15, 0x03, 0x01, 0x00, 0x02, 0x02}), false},
        {"nothing", "", false},
        {"plain HTTP", "HTTP/1.1 400 Bad Request\r\n", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every failing row.
    for (const RecordCase& c : cases) EXPECT_EQ(ServerRefusedOurVersions(c.bytes), c.refused) << c.what;
}

TEST(IsAlertRecord, ByItsTypeByteOnly) {
    // Both five-byte inputs stop where a record's body would begin and differ only in their first
    // byte, so the answer cannot depend on the alert's content.
    EXPECT_TRUE(IsAlertRecord(Bytes({0x15, 0x03, 0x03, 0x00, 0x1a})));
    EXPECT_FALSE(IsAlertRecord(Bytes({0x17, 0x03, 0x03, 0x00, 0x1a})));
    // Empty input has no type byte to look at and must give false.
    EXPECT_FALSE(IsAlertRecord(""));
}

}  // namespace
}  // namespace dravenor::net
