// The system's proxy settings read ahead on a thread of their own: the finder
// gets what its own read would have given, once, and a stop ends the wait.
#include <gtest/gtest.h>

#include <optional>

#include "core/cancellation.h"
#include "core/exception.h"
#include "proxy/proxy_settings_read.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

constexpr int kLongWaitMilliseconds = 20000;

TEST(ProxySettingsRead, GivesWhatTheFindersOwnReadGivesOnce) {
    const net::SystemProxyConfig direct = net::ReadSystemProxyConfig();
    net::ProxySettingsRead read = net::ProxySettingsRead::Start();
    const std::optional<net::SystemProxyConfig> ahead = read.Take(kNoCancel, kLongWaitMilliseconds);
    ASSERT_TRUE(ahead.has_value());
    EXPECT_EQ(ahead->fixed.proxyList, direct.fixed.proxyList);
    EXPECT_EQ(ahead->fixed.bypassList, direct.fixed.bypassList);
    EXPECT_EQ(ahead->autoDetect, direct.autoDetect);
    EXPECT_EQ(ahead->scriptUrl, direct.scriptUrl);
    // Taken: the finder reads for itself from now on.
    EXPECT_EQ(read.Take(kNoCancel, kLongWaitMilliseconds).has_value(), false);
}

TEST(ProxySettingsRead, NoReadStartedGivesNothing) {
    net::ProxySettingsRead none;
    EXPECT_EQ(none.Take(kNoCancel, kLongWaitMilliseconds).has_value(), false);
}

TEST(ProxySettingsRead, AStopEndsTheWait) {
    core::StopSource stop;
    stop.RequestStop();
    net::ProxySettingsRead read = net::ProxySettingsRead::Start();
    EXPECT_THROW(read.Take(stop.Token(), 0), core::UpdateCancelled);
}

}  // namespace
}  // namespace dravenor::test
