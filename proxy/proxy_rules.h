#pragma once
// The rules that turn the system's proxy settings into the routes for a URL,
// as WinHTTP reads them. Portable text rules; the settings themselves are
// read by proxy_finder (Win32: WinHTTP).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    bool operator==(const ProxySettings&) const = default;
};

// One way to a server: through a proxy, or direct (none).
using ProxyRoute = std::optional<ProxyServer>;
// The ways to try in order; never empty.
using ProxyRoutes = std::vector<ProxyRoute>;

// The proxies a URL of the given kind may go through, in the list's order,
// from a proxy list: entries separated by ";" or blanks, each
// "[scheme=][http://]host[:port]", or "DIRECT" (a configuration script's
// word for no proxy: a direct connection at that place). Entries that name
// the URL's scheme ("http=" or "https=") or none are taken; entries for
// other schemes (socks=, ftp=) are skipped, and so are unusable ones (an
// empty host, a bad port). A port left out is 80, as WinHTTP takes it. Direct
// alone when no entry applies.
ProxyRoutes ProxiesForScheme(std::string_view proxyList, bool secure);

// Whether a bypass list names the host: entries separated by ";", "," or
// blanks, each a host pattern with "*" wildcards (letter case ignored),
// optionally with "scheme://" (then only for that scheme) and ":port" (then
// only for that port); "<local>" names every host without a dot. Nothing
// else bypasses: "localhost" and "127.0.0.1" go through the proxy unless the
// list names them, as in WinHTTP.
bool BypassNamesHost(std::string_view bypassList, const UrlParts& url);

// Where a connection for the URL goes under static settings: the proxies in
// order, or direct alone when no proxy applies or the bypass list names the host.
ProxyRoutes ChooseRoutes(const ProxySettings& settings, const UrlParts& url);

// "*" matches any run of characters (none included); letter case ignored.
bool WildcardMatches(std::string_view pattern, std::string_view text) noexcept;

}  // namespace dravenor::net
