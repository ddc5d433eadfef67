/*
 * Turns proxy and bypass lists, given as plain text, into the ordered routes for one URL.
 * ChooseRoutes asks the bypass list first, and a match there settles it with a direct route;
 * otherwise the proxy list is split, filtered by the URL's scheme and parsed entry by entry.
 * Entries that cannot be parsed are dropped rather than reported, so a list with nothing usable
 * ends in a direct route instead of an error. The code keeps no state between calls.
 */
#include "proxy/proxy_rules.h"

#include <charconv>
#include <vector>

namespace dravenor::net {
namespace {

// ASCII only and independent of the locale, so the same list matches alike on every machine.
char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// The entries are views into `list`, which must outlive them. Runs of separators give no empty
// entries: "a; b" split at "; " yields "a" and "b".
std::vector<std::string_view> Entries(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find_first_of(separators, at);
        const std::string_view entry = list.substr(at, end == std::string_view::npos ? end : end - at);
        if (!entry.empty()) entries.push_back(entry);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return entries;
}

// "scheme://" at the start, removed; the scheme, or empty when there is none.
std::string_view TakeUrlScheme(std::string_view& entry) {
    const std::size_t mark = entry.find("://");
    if (mark == std::string_view::npos) return {};
    const std::string_view scheme = entry.substr(0, mark);
    entry.remove_prefix(mark + 3);
    return scheme;
}

std::optional<std::uint16_t> PortOf(std::string_view text) {
    std::uint32_t port = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    // The whole text must be digits: "8080x" stops early, "0" and "70000" are out of range, and an
    // overflow shows as an error.
    if (text.empty() || text.size() > 5 || error != std::errc() || stop != end || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<ProxyServer> ServerOf(std::string_view entry) {
    TakeUrlScheme(entry);
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);
    ProxyServer server;
    const std::size_t colon = entry.rfind(':');
    if (colon != std::string_view::npos) {
        const std::optional<std::uint16_t> port = PortOf(entry.substr(colon + 1));
        if (!port) return std::nullopt;
        server.port = *port;
        entry = entry.substr(0, colon);
    }
    if (entry.empty()) return std::nullopt;
    server.host = std::string(entry);
    return server;
}

}  // namespace

bool WildcardMatches(std::string_view pattern, std::string_view text) noexcept {
    // Greedy with one back-track point: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // A mismatch after a star lets the star swallow one more character and retries from
            // there: "*.lan" against "a.b.lan" matches the first dot, fails at 'b', moves on and
            // then finds ".lan".
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// For an https URL, "http=a:8080;https=b;c:3128" gives b on port 80, then c on port 3128.
ProxyRoutes ProxiesForScheme(std::string_view proxyList, bool secure) {
    const std::string_view wanted = secure ? "https" : "http";
    ProxyRoutes routes;
    for (std::string_view entry : Entries(proxyList, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            if (!EqualsNoCase(entry.substr(0, equals), wanted)) continue;
            entry.remove_prefix(equals + 1);
        }
        if (EqualsNoCase(entry, "DIRECT")) {
            routes.emplace_back(std::nullopt);
        } else if (std::optional<ProxyServer> server = ServerOf(entry)) {
            routes.emplace_back(std::move(server));
        }
    }
    if (routes.empty()) routes.emplace_back(std::nullopt);
    return routes;
}

bool BypassNamesHost(std::string_view bypassList, const UrlParts& url) {
    const std::string hostAndPort = url.host + ":" + std::to_string(url.port);
    for (std::string_view entry : Entries(bypassList, ";, \t\r\n")) {
        if (EqualsNoCase(entry, "<local>")) {
            if (url.host.find('.') == std::string::npos) return true;
            continue;
        }
        const std::string_view scheme = TakeUrlScheme(entry);
        if (!scheme.empty() && !EqualsNoCase(scheme, url.secure ? "https" : "http")) continue;
        const bool withPort = entry.find(':') != std::string_view::npos;
        if (WildcardMatches(entry, withPort ? std::string_view(hostAndPort) : std::string_view(url.host))) return true;
    }
    return false;
}

ProxyRoutes ChooseRoutes(const ProxySettings& settings, const UrlParts& url) {
    if (BypassNamesHost(settings.bypassList, url)) return ProxyRoutes{std::nullopt};
    return ProxiesForScheme(settings.proxyList, url.secure);
}

}  // namespace dravenor::net
