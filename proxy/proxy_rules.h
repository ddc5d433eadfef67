#pragma once
// The rules that turn the system's proxy settings into one route for a URL,
// as WinHTTP reads them. Portable text rules; the settings themselves are
// read by proxy_finder (Win32: WinHTTP).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace dravenor::net {

struct ProxyServer {
    std::string host;
    std::uint16_t port = 80;
    bool operator==(const ProxyServer&) const = default;
};

// The system's static proxy settings, as WinHTTP gives them: a proxy list and
// a bypass list, both possibly empty.
struct ProxySettings {
    std::string proxyList;
    std::string bypassList;
};

// The proxy a URL of the given kind goes through, from a proxy list:
// entries separated by ";" or blanks, each "[scheme=][http://]host[:port]".
// The first entry that names the URL's scheme ("http=" or "https=") or none
// is taken; entries for other schemes (socks=, ftp=) are skipped. A port
// left out is 80, as WinHTTP takes it. None when no entry applies or the
// entry is unusable (an empty host, a bad port).
std::optional<ProxyServer> ProxyForScheme(std::string_view proxyList, bool secure);

// Whether a bypass list names the host: entries separated by ";", "," or
// blanks, each a host pattern with "*" wildcards (letter case ignored),
// optionally with "scheme://" (then only for that scheme) and ":port" (then
// only for that port); "<local>" names every host without a dot. Nothing
// else bypasses: "localhost" and "127.0.0.1" go through the proxy unless the
// list names them, as in WinHTTP.
bool BypassNamesHost(std::string_view bypassList, const UrlParts& url);

// Where a connection for the URL goes under static settings: the proxy, or
// none (direct) when no proxy applies or the bypass list names the host.
std::optional<ProxyServer> ChooseProxy(const ProxySettings& settings, const UrlParts& url);

// "*" matches any run of characters (none included); letter case ignored.
bool WildcardMatches(std::string_view pattern, std::string_view text) noexcept;

}  // namespace dravenor::net
