// No system proxy outside Windows: every connection is direct.
#include "proxy/proxy_finder.h"

namespace dravenor::net {

SystemProxyConfig ReadSystemProxyConfig() { return {}; }

ProxyRoutes ProxyUnder(const SystemProxyConfig& config, const UrlParts& url, int, std::stop_token) {
    return ChooseRoutes(config.fixed, url);
}

}  // namespace dravenor::net
