// The slow-transfer rule on an injected clock.
#include <gtest/gtest.h>

#include <chrono>

#include "net/speed_guard.h"

namespace dravenor::net {
namespace {

using std::chrono::milliseconds;
const SpeedGuard::Clock::time_point kStart{};

TEST(SpeedGuard, NoVerdictBeforeTheTimeHasPassed) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(9999)));
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(10000)));
}

TEST(SpeedGuard, DripFromTheStartFailsAtTheTime) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    for (int at = 0; at < 10000; at += 29) guard.Count(1, kStart + milliseconds(at));
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(10000)));
}

TEST(SpeedGuard, TheLimitItselfIsFastEnough) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    for (int second = 0; second < 30; ++second) {
        guard.Count(1024, kStart + milliseconds(second * 1000));
        EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(second * 1000 + 999))) << "at second " << second;
    }
}

TEST(SpeedGuard, AFastStartDoesNotCoverALaterStall) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    guard.Count(100 << 20, kStart + milliseconds(500));
    EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(10000)));
    // Nothing more after the burst: the window no longer holds it 11 s later.
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(11600)));
}

TEST(SpeedGuard, ALongPauseEmptiesTheWindow) {
    SpeedGuard guard(1, 1000);
    guard.Start(kStart);
    guard.Count(5, kStart + milliseconds(10));
    EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(1000)));
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(3600000)));
}

TEST(SpeedGuard, StartBeginsAFreshTransfer) {
    SpeedGuard guard(1024, 1000);
    guard.Start(kStart);
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(1000)));
    guard.Start(kStart + milliseconds(1000));
    EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(1999)));
}

TEST(SpeedGuard, ZeroTurnsTheRuleOff) {
    for (const auto& [limit, time] : {std::pair{0u, 1000}, std::pair{1024u, 0}}) {
        SpeedGuard guard(limit, time);
        guard.Start(kStart);
        EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(100000)));
    }
}

}  // namespace
}  // namespace dravenor::net
