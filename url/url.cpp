/*
 * Cuts a URL into scheme, host, port and target, and builds the Host header's value back from
 * those parts. Both directions use the same two default ports, so a default port written out in
 * the URL is left out of the header.
 */
#include "url/url.h"

#include <charconv>

#include "core/exception.h"
#include "core/messages.h"
#include "core/text_rules.h"

namespace dravenor::net {
namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

}  // namespace

UrlParts SplitUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        throw core::NetworkError(std::string(core::messages::kInvalidUrlPrefix).append(url));
    const std::string scheme = core::LowerAscii(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        throw core::NetworkError(std::string(core::messages::kUnsupportedSchemePrefix).append(url));
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::size_t slash = rest.find('/');
    // Without a slash the count is npos, so substr takes the whole rest as the host part.
    const std::string_view hostPart = rest.substr(0, slash);
    UrlParts parts;
    parts.secure = scheme == "https";
    parts.port = parts.secure ? kHttpsPort : kHttpPort;
    parts.target = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    const std::size_t colon = hostPart.find(':');
    parts.host = std::string(hostPart.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string_view portText = hostPart.substr(colon + 1);
        // One to five decimal digits (no sign, no blanks) up to 65535.
        std::uint32_t port = 0;
        const char* const end = portText.data() + portText.size();
        const auto [stop, error] = std::from_chars(portText.data(), end, port);
        // from_chars stops at the first character that is no digit, so "80x" fails on stop and an
        // empty port on error. Five digits give at most 99999, which fits the 32-bit value and
        // leaves the range test to refuse 65536 and above.
        if (portText.size() > 5 || error != std::errc() || stop != end || port > 65535) {
            throw core::NetworkError(std::string(core::messages::kInvalidPortPrefix).append(portText));
        }
        parts.port = static_cast<std::uint16_t>(port);
    }
    return parts;
}

std::string HostHeaderValue(const UrlParts& url) {
    // The default depends on the scheme: port 443 is dropped for https but kept as ":443" for
    // http.
    if (url.port == (url.secure ? kHttpsPort : kHttpPort)) return url.host;
    return url.host + ":" + std::to_string(url.port);
}

}  // namespace dravenor::net
