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
// No proxy, or a failed lookup, is a direct connection. Each lookup runs on a
// thread of its own, at most the finder's time, while the caller waits in
// slices with its cancellation; the answer for a host is kept for the
// finder's life. Other builds have no system proxy: always direct.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "net/http_request.h"
#include "net/proxy_rules.h"

namespace dravenor::net {

class ProxyFinder {
public:
    explicit ProxyFinder(int timeoutMilliseconds) : timeoutMilliseconds_(timeoutMilliseconds) {}
    // None: a direct connection.
    std::optional<ProxyServer> ProxyFor(const UrlParts& url, const core::Cancellation& cancel);

private:
    int timeoutMilliseconds_;
    std::map<std::string, std::optional<ProxyServer>> known_;
};

// The system's answer, on the calling thread, bounded by WinHTTP's own
// timeouts of at most `timeoutMilliseconds` per step.
std::optional<ProxyServer> LookUpSystemProxy(const UrlParts& url, int timeoutMilliseconds);

}  // namespace dravenor::net
