// The slow-transfer rule on an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "http/speed_guard.h"

namespace dravenor::net {
namespace {

using std::chrono::milliseconds;
// The clock's epoch serves as a fixed origin. Tests pass offsets from it as the current time, so
// nothing sleeps and a verdict can be pinned to the exact millisecond.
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
    // One byte every 29 ms gives 345 bytes by 9976 ms, far below the 10240 that 1024 bytes per
    // second need over 10 s. A steady trickle must not pass for progress.
    for (int at = 0; at < 10000; at += 29) guard.Count(1, kStart + milliseconds(at));
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(10000)));
}

TEST(SpeedGuard, TheLimitItselfIsFastEnough) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    // Up to second 9 the check falls at 9999 ms or earlier, before a verdict is possible. Only the
    // rounds from second 10 on really weigh the bytes.
    for (int second = 0; second < 30; ++second) {
        guard.Count(1024, kStart + milliseconds(second * 1000));
        EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(second * 1000 + 999))) << "at second " << second;
    }
}

TEST(SpeedGuard, AFastStartDoesNotCoverALaterStall) {
    SpeedGuard guard(1024, 10000);
    guard.Start(kStart);
    // Averaged over the whole transfer, these 100 MiB would still look fast at 11.6 s. The test
    // therefore fails for a guard that divides the total by the time since Start.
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
    // No call comes between the two checks, so this single call has to drop everything that aged
    // out during an hour, thousands of windows long.
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(3600000)));
}

TEST(SpeedGuard, StartBeginsAFreshTransfer) {
    SpeedGuard guard(1024, 1000);
    guard.Start(kStart);
    EXPECT_TRUE(guard.TooSlow(kStart + milliseconds(1000)));
    guard.Start(kStart + milliseconds(1000));
    // Only 999 ms have passed since the second Start. Measured from the first one it would be 1999
    // ms, and the old failure would carry over.
    EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(1999)));
}

TEST(SpeedGuard, ZeroTurnsTheRuleOff) {
    // Either value being zero is enough to switch the rule off, so each pair zeroes just one of
    // them.
    for (const auto& [limit, time] : {std::pair{0u, 1000}, std::pair{1024u, 0}}) {
        SpeedGuard guard(limit, time);
        guard.Start(kStart);
        EXPECT_FALSE(guard.TooSlow(kStart + milliseconds(100000)));
    }
}

// FailsAt is the wait's limit: the first moment at which the rule fails
// the transfer when nothing more comes. Each row gives the moment, and the
// guard itself must agree: too slow there, not a nanosecond before.
struct FailsAtCase {
    const char* name;
    std::uint32_t limit;
    int timeMs;
    std::vector<std::pair<int, std::uint64_t>> counted;  // (ms after the start, bytes)
    // The moment FailsAt is asked. It may lie after the rule already failed, and the answer is
    // then this moment, not the earlier one.
    int nowMs;
    int expectedMs;  // -1: never
};

TEST(SpeedGuard, FailsAtIsWhereTheVerdictTurns) {
    // Bytes age out by one-second slices here: 10240 bytes at 500 ms are exactly enough, their
    // slice ends at 1000 ms, and 10000 ms later, at 11000, the window is short. In the row with
    // two halves, the slice of 2500 ms ends at 3000, hence 13000.
    const FailsAtCase rows[] = {
        {"nothing yet: at the time", 1024, 10000, {}, 0, 10000},
        {"nothing, asked late: now", 1024, 10000, {}, 15000, 15000},
        {"enough in the first slice: when it ages out", 1024, 10000, {{500, 10240}}, 3000, 11000},
        {"enough, long ago: now", 1024, 10000, {{500, 20480}}, 12000, 12000},
        {"two halves: the older one ages out", 1024, 10000, {{2500, 5120}, {7500, 5120}}, 8000, 13000},
        {"too little all along: at the time", 1024, 10000, {{2500, 5000}}, 3000, 10000},
        {"the burst covers the time: when it ages out", 1024, 10000, {{9500, 100 << 20}}, 9600, 20000},
        {"rule off by limit", 0, 1000, {}, 0, -1},
        {"rule off by time", 1024, 0, {}, 0, -1},
        {"a limit below one byte per time never fails", 1, 500, {}, 0, -1},
    };
    for (const FailsAtCase& row : rows) {
        SpeedGuard guard(row.limit, row.timeMs);
        guard.Start(kStart);
        for (const auto& [at, bytes] : row.counted) guard.Count(bytes, kStart + milliseconds(at));
        const SpeedGuard::Clock::time_point now = kStart + milliseconds(row.nowMs);
        const SpeedGuard::Clock::time_point failsAt = guard.FailsAt(now);
        if (row.expectedMs < 0) {
            EXPECT_EQ(failsAt, SpeedGuard::Clock::time_point::max()) << row.name;
            EXPECT_FALSE(SpeedGuard(guard).TooSlow(now + std::chrono::hours(1000))) << row.name;
            continue;
        }
        EXPECT_EQ(failsAt, kStart + milliseconds(row.expectedMs)) << row.name;
        // TooSlow is asked on a copy, so that this check cannot affect the next one, which goes
        // back to an earlier time.
        EXPECT_TRUE(SpeedGuard(guard).TooSlow(failsAt)) << row.name;
        // When the answer is now itself, the rule may have failed long before, as in the row asked
        // at 15000 ms, so the moment before it proves nothing.
        if (failsAt > now) {
            EXPECT_FALSE(SpeedGuard(guard).TooSlow(failsAt - std::chrono::nanoseconds(1))) << row.name;
        }
    }
}

}  // namespace
}  // namespace dravenor::net
