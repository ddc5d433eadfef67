/*
 * Sorts a host text into address, numeric or DNS name by trying the strict dotted form first, and
 * looking at the last label just when that fails.
 */
#include "tls/server_name.h"

#include <charconv>

namespace dravenor::net {
namespace {

bool Digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool ParseDottedQuad(std::string_view text, std::array<std::uint8_t, 4>& address) noexcept {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at == end || *at != '.') return false;
            ++at;
        }
        if (at == end || !Digit(*at)) return false;
        unsigned number = 0;
        const auto [stop, error] = std::from_chars(at, end, number);
        // An overflowing number sets error, a fourth digit fails the length test, and 256 fails
        // the range: "010" passes and reads as 10, "0010" does not.
        if (error != std::errc() || stop - at > 3 || number > 255) return false;
        at = stop;
        address[part] = static_cast<std::uint8_t>(number);
    }
    return at == end;
}

// The last label (a trailing dot ignored) starts with a digit: no DNS top-level
// name does, and resolvers read such hosts as numbers.
bool LastLabelNumeric(std::string_view host) noexcept {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && Digit(last.front());
}

}  // namespace

ServerHost ClassifyServerHost(std::string_view host) noexcept {
    ServerHost server;
    // A failed parse can leave its first parts behind ("1.2.x" stores 1 and 2), so the address
    // counts only together with kIpv4Address.
    if (ParseDottedQuad(host, server.address)) {
        server.kind = HostKind::kIpv4Address;
    } else if (LastLabelNumeric(host)) {
        server.kind = HostKind::kNumericNotDotted;
    }
    return server;
}

}  // namespace dravenor::net
