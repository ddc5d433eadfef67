// The total time of a download on an injected clock, and the timeout of a
// wait toward the nearest of its limits.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "http/transfer_deadline.h"

namespace dravenor::net {
namespace {

using Clock = TransferDeadline::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
const Clock::time_point kStart{std::chrono::hours(1)};

TEST(TransferDeadline, PassesAtTheLimitAfterTheStart) {
    TransferDeadline deadline(30000);
    deadline.Start(kStart);
    EXPECT_EQ(deadline.At(), kStart + milliseconds(30000));
    EXPECT_FALSE(deadline.Passed(kStart + milliseconds(29999)));
    EXPECT_TRUE(deadline.Passed(kStart + milliseconds(30000)));
    EXPECT_TRUE(deadline.Passed(kStart + std::chrono::hours(24)));
}

// The version file and the package, each just under the limit, must not take twice the limit.
TEST(TransferDeadline, ALaterStartKeepsTheFirstDeadline) {
    TransferDeadline deadline(1000);
    deadline.Start(kStart);
    deadline.Start(kStart + milliseconds(900));
    EXPECT_EQ(deadline.At(), kStart + milliseconds(1000));
    EXPECT_FALSE(deadline.Passed(kStart + milliseconds(999)));
    EXPECT_TRUE(deadline.Passed(kStart + milliseconds(1000)));
    deadline.Start(kStart + milliseconds(5000));  // even a start past it gives no time back
    EXPECT_TRUE(deadline.Passed(kStart + milliseconds(5000)));
}

TEST(TransferDeadline, NothingIsLimitedBeforeTheFirstStart) {
    const TransferDeadline deadline(1000);
    EXPECT_FALSE(deadline.Passed(kStart + std::chrono::hours(24 * 365)));
    EXPECT_EQ(deadline.At(), Clock::time_point::max());
}

TEST(TransferDeadline, NoLimitNeverPasses) {
    for (const int limit : {0, -1}) {
        TransferDeadline deadline(limit);
        deadline.Start(kStart);
        EXPECT_FALSE(deadline.Passed(kStart + std::chrono::hours(24 * 365))) << limit;
        EXPECT_EQ(deadline.At(), Clock::time_point::max()) << limit;
        // Nor does a wait toward it get any limit.
        EXPECT_EQ(WaitTimeoutUntil(deadline.At(), kStart + std::chrono::hours(5)), -1) << limit;
    }
}

TEST(WaitTimeoutUntil, TheTimeLeftInWholeMilliseconds) {
    struct Row {
        Clock::duration left;
        int timeout;
    };
    const Row rows[] = {
        {milliseconds(3000), 3000},
        {microseconds(999), 1},                  // a part of a millisecond: rounded up, never a wait of 0
        {microseconds(2001), 3},                 //
        {milliseconds(0), 0},                    // the moment itself: no wait
        {milliseconds(-5000), 0},                // past it
        {std::chrono::hours(24 * 30), INT_MAX},  // more than a wait can say: the longest it can
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WaitTimeoutUntil(kStart + row.left, kStart), row.timeout)
            << std::chrono::duration_cast<microseconds>(row.left).count() << " us left";
    }
    EXPECT_EQ(WaitTimeoutUntil(Clock::time_point::max(), kStart), -1);
}

TEST(WaitTimeoutUntil, TheReleaseLimitFitsAWait) {
    TransferDeadline deadline(3600 * 1000);
    deadline.Start(kStart);
    EXPECT_EQ(WaitTimeoutUntil(deadline.At(), kStart), 3600 * 1000);
    EXPECT_EQ(WaitTimeoutUntil(deadline.At(), kStart + milliseconds(3600 * 1000 - 10)), 10);
}

}  // namespace
}  // namespace dravenor::net
