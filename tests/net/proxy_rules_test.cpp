// The system's proxy settings turned into a route, as WinHTTP reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "proxy/proxy_rules.h"

namespace dravenor::net {
namespace {

struct ListCase {
    std::string list;
    bool secure;
    ProxyRoutes routes;
};

const ProxyRoute kDirect = std::nullopt;

TEST(ProxiesForScheme, Table) {
    const std::vector<ListCase> cases = {
        {"", false, {kDirect}},
        {"proxy.example:3128", false, {ProxyServer{"proxy.example", 3128}}},
        {"proxy.example:3128", true, {ProxyServer{"proxy.example", 3128}}},
        // No port: 80, as WinHTTP takes it.
        {"proxy.example", true, {ProxyServer{"proxy.example", 80}}},
        {"http://proxy.example:8080", false, {ProxyServer{"proxy.example", 8080}}},
        {"http://proxy.example:8080/", true, {ProxyServer{"proxy.example", 8080}}},
        // Per-scheme entries: each scheme takes its own, in any order.
        {"http=h.example:1;https=s.example:2", false, {ProxyServer{"h.example", 1}}},
        {"http=h.example:1;https=s.example:2", true, {ProxyServer{"s.example", 2}}},
        {"HTTPS=s.example:2 HTTP=h.example:1", false, {ProxyServer{"h.example", 1}}},
        // An https URL with only an http= entry goes direct, and the reverse.
        {"http=h.example:1", true, {kDirect}},
        {"https=s.example:2", false, {kDirect}},
        {"socks=k.example:1080;ftp=f.example:21", false, {kDirect}},
        {"socks=k.example:1080 plain.example:9", true, {ProxyServer{"plain.example", 9}}},
        {" ; ;proxy.example:1", false, {ProxyServer{"proxy.example", 1}}},
        // A list is kept in its order, each scheme's entries with the ones for every scheme.
        {"a.example:8080;b.example:8080", false, {ProxyServer{"a.example", 8080}, ProxyServer{"b.example", 8080}}},
        {"http=a.example:1;https=s.example:2;b.example:3",
         false,
         {ProxyServer{"a.example", 1}, ProxyServer{"b.example", 3}}},
        // A script's "DIRECT" is a direct connection at its place, and may come first.
        {"a.example:1;DIRECT", false, {ProxyServer{"a.example", 1}, kDirect}},
        {"direct a.example:1", true, {kDirect, ProxyServer{"a.example", 1}}},
        // An entry that names no usable server is no route; none at all is direct.
        {"proxy.example:0", false, {kDirect}},
        {"proxy.example:65536", false, {kDirect}},
        {"proxy.example:8a", false, {kDirect}},
        {":8080", false, {kDirect}},
        {"https=", true, {kDirect}},
        {"bad.example:0;good.example:1", false, {ProxyServer{"good.example", 1}}},
    };
    for (const ListCase& c : cases) {
        EXPECT_EQ(ProxiesForScheme(c.list, c.secure), c.routes) << c.list << (c.secure ? " https" : " http");
    }
}

struct BypassCase {
    std::string list;
    std::string url;
    bool bypassed;
};

TEST(BypassNamesHost, Table) {
    const std::vector<BypassCase> cases = {
        {"", "http://localhost:18931/x", false},
        // Nothing is bypassed by itself: not localhost, not 127.0.0.1.
        {"other.example", "http://localhost:18931/x", false},
        {"other.example", "http://127.0.0.1:18932/x", false},
        {"<local>", "http://localhost:18931/x", true},
        {"<LOCAL>", "http://intranet/x", true},
        {"<local>", "http://127.0.0.1:18932/x", false},
        {"<local>", "http://update.kestrum.com/x", false},
        {"127.0.0.1", "http://127.0.0.1:18932/x", true},
        {"127.*", "http://127.0.0.1:18932/x", true},
        {"*.kestrum.com", "https://update.kestrum.com/x", true},
        {"*.kestrum.com", "https://kestrum.com/x", false},
        // A pattern must match the whole name, not a part of it.
        {"kestrum.com", "https://update.kestrum.com/x", false},
        {"update.kestrum.co", "https://update.kestrum.com/x", false},
        {"UPDATE.Kestrum.COM", "https://update.kestrum.com/x", true},
        {"a.example;  , update.kestrum.com", "https://update.kestrum.com/x", true},
        // With a port, only that port; with a scheme, only that scheme.
        {"localhost:18931", "http://localhost:18931/x", true},
        {"localhost:18931", "http://localhost:18932/x", false},
        {"https://localhost", "https://localhost:18931/x", true},
        {"https://localhost", "http://localhost:18931/x", false},
        {"*", "http://anything.example/x", true},
    };
    for (const BypassCase& c : cases) {
        EXPECT_EQ(BypassNamesHost(c.list, SplitUrl(c.url)), c.bypassed) << "[" << c.list << "] " << c.url;
    }
}

TEST(ChooseRoutes, BypassWinsOverEveryProxy) {
    const ProxySettings settings{"http=h.example:1;https=s.example:2;both.example:3", "<local>;*.internal"};
    EXPECT_EQ(ChooseRoutes(settings, SplitUrl("http://update.kestrum.com/x")),
              (ProxyRoutes{ProxyServer{"h.example", 1}, ProxyServer{"both.example", 3}}));
    EXPECT_EQ(ChooseRoutes(settings, SplitUrl("https://update.kestrum.com/x")),
              (ProxyRoutes{ProxyServer{"s.example", 2}, ProxyServer{"both.example", 3}}));
    EXPECT_EQ(ChooseRoutes(settings, SplitUrl("https://localhost:18931/x")), ProxyRoutes{kDirect});
    EXPECT_EQ(ChooseRoutes(settings, SplitUrl("http://files.internal/x")), ProxyRoutes{kDirect});
    EXPECT_EQ(ChooseRoutes(ProxySettings{"", "*"}, SplitUrl("http://a.example/x")), ProxyRoutes{kDirect});
}

TEST(WildcardMatches, Table) {
    EXPECT_TRUE(WildcardMatches("", ""));
    EXPECT_FALSE(WildcardMatches("", "a"));
    EXPECT_TRUE(WildcardMatches("**", ""));
    EXPECT_TRUE(WildcardMatches("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(WildcardMatches("a*b*c", "aXXbYY"));
    EXPECT_TRUE(WildcardMatches("*ab", "aab"));
    EXPECT_FALSE(WildcardMatches("*.example", "example"));
    // A long hostile name against many stars stays quick (no back-tracking blow-up).
    EXPECT_FALSE(WildcardMatches("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace dravenor::net
