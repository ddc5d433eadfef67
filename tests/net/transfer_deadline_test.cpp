// The total time of a download on an injected clock.
#include <gtest/gtest.h>

#include <chrono>

#include "net/transfer_deadline.h"

namespace dravenor::net {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
const TransferDeadline::Clock::time_point kStart{std::chrono::hours(1)};

TEST(TransferDeadline, PassesAtTheLimitAfterTheStart) {
    TransferDeadline deadline(30000);
    deadline.Start(kStart);
    EXPECT_FALSE(deadline.Passed(kStart + milliseconds(29999)));
    EXPECT_TRUE(deadline.Passed(kStart + milliseconds(30000)));
    EXPECT_TRUE(deadline.Passed(kStart + std::chrono::hours(24)));
}

TEST(TransferDeadline, ANewStartGivesTheWholeTimeAgain) {
    TransferDeadline deadline(1000);
    deadline.Start(kStart);
    deadline.Start(kStart + milliseconds(5000));
    EXPECT_FALSE(deadline.Passed(kStart + milliseconds(5999)));
    EXPECT_TRUE(deadline.Passed(kStart + milliseconds(6000)));
}

TEST(TransferDeadline, NothingIsLimitedBeforeTheFirstStart) {
    const TransferDeadline deadline(1000);
    EXPECT_FALSE(deadline.Passed(kStart + std::chrono::hours(24 * 365)));
    EXPECT_EQ(deadline.Bound(3000, kStart), 3000);
}

TEST(TransferDeadline, NoLimitLeavesEveryWaitAsItIs) {
    for (const int limit : {0, -1}) {
        TransferDeadline deadline(limit);
        deadline.Start(kStart);
        EXPECT_FALSE(deadline.Passed(kStart + std::chrono::hours(24 * 365))) << limit;
        EXPECT_EQ(deadline.Bound(3000, kStart + std::chrono::hours(5)), 3000) << limit;
        EXPECT_EQ(deadline.Bound(0, kStart + std::chrono::hours(5)), 0) << limit;
    }
}

TEST(TransferDeadline, BoundCutsAWaitToTheTimeLeft) {
    TransferDeadline deadline(10000);
    deadline.Start(kStart);
    struct Row {
        int wait;
        TransferDeadline::Clock::duration elapsed;
        int bound;
    };
    const Row rows[] = {
        {3000, milliseconds(0), 3000},     // the wait's own limit is shorter
        {3000, milliseconds(8000), 2000},  // the time left is shorter
        {3000, milliseconds(7000), 3000},  // both the same
        {0, milliseconds(4000), 6000},     // a wait without a limit of its own gets the time left
        {-1, milliseconds(4000), 6000},    //
        {3000, microseconds(9999001), 1},  // a part of a millisecond left: rounded up, never "no limit"
        {3000, milliseconds(10000), 0},    // time is up
        {0, milliseconds(12000), 0},       //
    };
    for (const Row& row : rows) {
        EXPECT_EQ(deadline.Bound(row.wait, kStart + row.elapsed), row.bound)
            << "wait " << row.wait << " after " << std::chrono::duration_cast<microseconds>(row.elapsed).count()
            << " us";
    }
}

TEST(TransferDeadline, TheReleaseLimitFitsAWait) {
    TransferDeadline deadline(3600 * 1000);
    deadline.Start(kStart);
    EXPECT_EQ(deadline.Bound(0, kStart), 3600 * 1000);
    EXPECT_EQ(deadline.Bound(30000, kStart + milliseconds(3600 * 1000 - 10)), 10);
}

}  // namespace
}  // namespace dravenor::net
