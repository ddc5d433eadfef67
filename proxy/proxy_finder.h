#pragma once
// The system's proxy for a URL. The Windows backend reads the settings with
// WinHTTP's own functions (winhttp.dll loaded at the first lookup, from the
// system folder), once per finder, in this order:
//  1. the WinHTTP default proxy ("netsh winhttp set proxy": what a service or
//     a task without a logged-on user has);
//  2. the logged-on user's settings (Internet Options): automatic detection
//     when they ask for it and a configuration script, both evaluated by
//     WinHttpGetProxyForUrl; else, or when that fails, the static proxy with
//     its per-scheme entries and bypass list (proxy_rules.h).
// The settings are read once per finder (one pass), on the caller's thread:
// they are the registry's, read without a network wait. Detection and a
// script are evaluated once per server on a thread of their own, in a
// process of the program's own (lookup_process.h), at most the finder's time,
// while the caller waits on a condition variable that its stop token also
// wakes; the process is ended as soon as the caller stops waiting;
// when they do not answer in time, the static settings decide for the rest
// of the pass. The answer is the routes in order (proxy_rules.h); no proxy,
// or a failed lookup, is a direct connection. The
// answer for a server is kept for the finder's life. Other builds have no
// system proxy: always direct.
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/cancellation.h"
#include "url/url.h"
#include "proxy/proxy_rules.h"

namespace dravenor::net {

// What the system's settings say, read once.
struct SystemProxyConfig {
    ProxySettings fixed;  // the static proxy and bypass list (WinHTTP default, else the user's)
    bool autoDetect = false;
    std::string scriptUrl;
};

class ProxyFinder {
public:
    explicit ProxyFinder(int timeoutMilliseconds) : timeoutMilliseconds_(timeoutMilliseconds) {}
    // The routes to try in order (proxy_rules.h); direct alone when no proxy applies.
    ProxyRoutes ProxyFor(const UrlParts& url, const core::Cancellation& cancel);

private:
    int timeoutMilliseconds_;
    std::optional<SystemProxyConfig> config_;
    std::map<std::string, ProxyRoutes> known_;
};

// The system's settings, on the calling thread.
SystemProxyConfig ReadSystemProxyConfig();
// The routes for one URL under the settings: detection and the script first
// (bounded by `timeoutMilliseconds` in all), else the static ones. A stop of
// `abandoned` (nobody waits for the answer any more) ends detection and the
// script at once.
ProxyRoutes ProxyUnder(const SystemProxyConfig& config, const UrlParts& url, int timeoutMilliseconds,
                       std::stop_token abandoned);

}  // namespace dravenor::net
