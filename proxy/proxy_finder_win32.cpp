// The system's proxy through WinHTTP's own functions.
#include <windows.h>

#include <winhttp.h>

#include <string>

#include "proxy/proxy_finder.h"

namespace dravenor::net {
namespace {

// Strings WinHTTP hands out are the caller's to free with GlobalFree.
std::string Taken(LPWSTR text) {
    if (text == nullptr) return {};
    std::string narrow;
    for (const wchar_t* c = text; *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    ::GlobalFree(text);
    return narrow;
}

std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct SessionCloser {
    HINTERNET session;
    ~SessionCloser() { ::WinHttpCloseHandle(session); }
};

// The answer of automatic detection and/or a configuration script; none
// when neither gave one (the static settings then decide).
std::optional<std::optional<ProxyServer>> FromScript(const UrlParts& url, bool autoDetect,
                                                     const std::wstring& scriptUrl, int timeoutMilliseconds) {
    const HINTERNET session =
        ::WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return std::nullopt;
    const SessionCloser closer{session};
    if (timeoutMilliseconds > 0) {
        ::WinHttpSetTimeouts(session, timeoutMilliseconds, timeoutMilliseconds, timeoutMilliseconds,
                             timeoutMilliseconds);
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    }
    options.fAutoLogonIfChallenged = FALSE;
    const std::wstring target = WideAscii((url.secure ? "https://" : "http://") + HostHeaderValue(url) + url.target);
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session, target.c_str(), &options, &info)) return std::nullopt;
    const std::string list = Taken(info.lpszProxy);
    const std::string bypass = Taken(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::optional<ProxyServer>();
    return ChooseProxy(ProxySettings{list, bypass}, url);
}

}  // namespace

SystemProxyConfig ReadSystemProxyConfig() {
    SystemProxyConfig config;
    WINHTTP_PROXY_INFO machine{};
    if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
        ProxySettings fixed{Taken(machine.lpszProxy), Taken(machine.lpszProxyBypass)};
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

std::optional<ProxyServer> ProxyUnder(const SystemProxyConfig& config, const UrlParts& url, int timeoutMilliseconds) {
    if (config.autoDetect || !config.scriptUrl.empty()) {
        if (const auto answer = FromScript(url, config.autoDetect, WideAscii(config.scriptUrl), timeoutMilliseconds)) {
            return *answer;
        }
    }
    return ChooseProxy(config.fixed, url);
}

}  // namespace dravenor::net
