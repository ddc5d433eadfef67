// The system's proxy through WinHTTP's own functions.
#include <windows.h>

#include <winhttp.h>

#include <string>

#include "proxy/lookup_process.h"
#include "proxy/proxy_finder.h"

namespace dravenor::net {
namespace {

// Strings WinHTTP hands out are the caller's to free with GlobalFree.
std::string Taken(LPWSTR text) {
    // A setting WinHTTP left out comes as null and becomes an empty string.
    if (text == nullptr) return {};
    std::string narrow;
    // Each UTF-16 unit gives exactly one char; one outside ASCII turns into '?', so "bücher" is
    // kept as "b?cher".
    for (const wchar_t* c = text; *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    ::GlobalFree(text);
    return narrow;
}

// Widens char by char, which is right only for ASCII; what Taken returns meets that.
std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Closes the session on every return path of the lookup; build it only after the null check.
struct SessionCloser {
    HINTERNET session;
    ~SessionCloser() { ::WinHttpCloseHandle(session); }
};

}  // namespace

// In the lookup process (lookup_process.h): detection and/or the script by
// WinHTTP, whose own timeouts bound each of its network steps.
std::string LookupAnswerOfWinHttp(const LookupRequest& request) {
    const HINTERNET session =
        ::WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return {};
    const SessionCloser closer{session};
    const int timeout = request.timeoutMilliseconds;
    // The one limit goes to resolving, connecting, sending and receiving separately: with 5000 the
    // four may add up to 20 seconds, so the overall bound has to come from the caller's wait. Zero
    // or less leaves WinHTTP's defaults.
    if (timeout > 0) ::WinHttpSetTimeouts(session, timeout, timeout, timeout, timeout);
    const std::wstring scriptUrl = WideAscii(request.scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (request.autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        // Only the pointer is stored, so scriptUrl must stay alive and unchanged until
        // WinHttpGetProxyForUrl returns.
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    }
    options.fAutoLogonIfChallenged = FALSE;
    const std::wstring target = WideAscii(request.targetUrl);
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session, target.c_str(), &options, &info)) return {};
    // Both strings are taken before the access type is looked at, so they are freed on the direct
    // path too.
    ProxySettings named{Taken(info.lpszProxy), Taken(info.lpszProxyBypass)};
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return LookupAnswer(std::nullopt, true);
    // Text that would break the answer's lines is no answer.
    if (named.proxyList.find('\n') != std::string::npos || named.bypassList.find('\n') != std::string::npos) return {};
    return LookupAnswer(named, false);
}

SystemProxyConfig ReadSystemProxyConfig() {
    SystemProxyConfig config;
    WINHTTP_PROXY_INFO machine{};
    if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
        ProxySettings fixed{Taken(machine.lpszProxy), Taken(machine.lpszProxyBypass)};
        // A named machine-wide proxy ends the read here: autoDetect stays false and scriptUrl
        // empty, so ProxyFor answers without a worker thread and the user's settings are not
        // consulted.
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !fixed.proxyList.empty()) {
            config.fixed = std::move(fixed);
            return config;
        }
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&user)) return config;
    config.autoDetect = user.fAutoDetect != FALSE;
    config.scriptUrl = Taken(user.lpszAutoConfigUrl);
    config.fixed = ProxySettings{Taken(user.lpszProxy), Taken(user.lpszProxyBypass)};
    return config;
}

ProxyRoutes ProxyUnder(const SystemProxyConfig& config, const UrlParts& url, int timeoutMilliseconds,
                       std::stop_token abandoned) {
    if (config.autoDetect || !config.scriptUrl.empty()) {
        const LookupRequest request{timeoutMilliseconds, config.autoDetect,
                                    (url.secure ? "https://" : "http://") + HostHeaderValue(url) + url.target,
                                    config.scriptUrl};
        // A lookup's answer replaces the static settings whole, bypass list included; without an
        // answer config.fixed decides.
        if (const std::optional<ProxySettings> answer = LookUpInOwnProcess(request, std::move(abandoned))) {
            return ChooseRoutes(*answer, url);
        }
    }
    return ChooseRoutes(config.fixed, url);
}

}  // namespace dravenor::net
