// No system proxy outside Windows: every connection is direct.
#include "net/proxy_finder.h"

namespace dravenor::net {

std::optional<ProxyServer> LookUpSystemProxy(const UrlParts&, int) { return std::nullopt; }

}  // namespace dravenor::net
