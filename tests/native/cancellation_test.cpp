// The cancel path's waits on an injected clock: how a wait is cut into
// slices, where the checkpoints fall, and how a stop ends the wait.
#include "core/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <vector>

#include "core/exception.h"

namespace dravenor {
namespace {

using std::chrono::milliseconds;
using Clock = core::SlicedWait::Clock;
const Clock::time_point kStart{};

TEST(SlicedWait, WholeSlicesThenTheRestAndTheTimeIsUpAfterIt) {
    core::SlicedWait wait(250, kStart);
    EXPECT_EQ(wait.NextSlice(kStart), 100);
    EXPECT_FALSE(wait.TimeIsUp());
    EXPECT_EQ(wait.NextSlice(kStart + milliseconds(100)), 100);
    EXPECT_FALSE(wait.TimeIsUp());
    EXPECT_EQ(wait.NextSlice(kStart + milliseconds(200)), 50);
    EXPECT_TRUE(wait.TimeIsUp());
}

TEST(SlicedWait, ASliceThatRanLongLeavesOnlyWhatIsLeft) {
    core::SlicedWait wait(1000, kStart);
    EXPECT_EQ(wait.NextSlice(kStart + milliseconds(930)), 70);
    EXPECT_TRUE(wait.TimeIsUp());
    EXPECT_EQ(wait.NextSlice(kStart + milliseconds(1500)), 0);
    EXPECT_TRUE(wait.TimeIsUp());
}

TEST(SlicedWait, WithoutLimitEverySliceIsWholeAndTheTimeIsNeverUp) {
    for (const int total : {0, -1}) {
        core::SlicedWait wait(total, kStart);
        EXPECT_EQ(wait.NextSlice(kStart + std::chrono::hours(24)), 100) << total;
        EXPECT_FALSE(wait.TimeIsUp()) << total;
    }
}

// A wait whose event never comes: each slice moves the fake clock by its
// length, as a real wait would; the slices and the keep-alive's calls are
// written down in one log.
class SilentWait : public testing::Test {
protected:
    core::Cancellation::Now Now() {
        return [this] { return now_; };
    }
    core::Cancellation::WaitSlice Slice(int eventAfterSlices = 0) {
        return [this, eventAfterSlices](int slice) {
            log_.push_back(slice);
            now_ += milliseconds(slice);
            return static_cast<int>(log_.size()) - keepAlives_ == eventAfterSlices;
        };
    }
    core::Cancellation::KeepAlive KeepAlive(int stopAt = 0) {
        return [this, stopAt] {
            log_.push_back(-1);
            if (++keepAlives_ == stopAt) stop_.request_stop();
        };
    }

    Clock::time_point now_ = kStart;
    std::vector<int> log_;  // slice lengths; -1 for each keep-alive
    int keepAlives_ = 0;
    std::stop_source stop_;
};

TEST_F(SilentWait, TimeRunsOutWithNoCheckpointAfterTheLastSlice) {
    const core::Cancellation cancel(stop_.get_token(), KeepAlive());
    EXPECT_FALSE(cancel.WaitInSlices(250, Slice(), Now()));
    EXPECT_EQ(log_, (std::vector<int>{100, -1, 100, -1, 50}));
    EXPECT_EQ(now_, kStart + milliseconds(250));
}

TEST_F(SilentWait, TheEventEndsTheWaitWithoutACheckpoint) {
    const core::Cancellation cancel(stop_.get_token(), KeepAlive());
    EXPECT_TRUE(cancel.WaitInSlices(1000, Slice(3), Now()));
    EXPECT_EQ(log_, (std::vector<int>{100, -1, 100, -1, 100}));
}

TEST_F(SilentWait, AStopAskedForInTheKeepAliveEndsTheWaitThere) {
    const core::Cancellation cancel(stop_.get_token(), KeepAlive(2));
    EXPECT_THROW(cancel.WaitInSlices(0, Slice(), Now()), core::UpdateCancelled);
    EXPECT_EQ(log_, (std::vector<int>{100, -1, 100, -1}));
}

TEST_F(SilentWait, AStopFromElsewhereEndsTheWaitAtTheNextCheckpoint) {
    stop_.request_stop();
    const core::Cancellation cancel(stop_.get_token(), KeepAlive());
    EXPECT_THROW(cancel.WaitInSlices(1000, Slice(), Now()), core::UpdateCancelled);
    EXPECT_EQ(log_, (std::vector<int>{100, -1}));
}

TEST(Cancellation, WithoutTokenNothingStopsAndTheKeepAliveStillRuns) {
    int keepAlives = 0;
    const core::Cancellation cancel({}, [&] { ++keepAlives; });
    EXPECT_NO_THROW(cancel.Checkpoint());
    EXPECT_FALSE(cancel.StopRequested());
    EXPECT_EQ(keepAlives, 1);
    EXPECT_NO_THROW(core::Cancellation().Checkpoint());
}

TEST(Cancellation, ACheckpointRunsTheKeepAliveBeforeItLooksAtTheStop) {
    std::stop_source stop;
    const core::Cancellation cancel(stop.get_token(), [&] { stop.request_stop(); });
    EXPECT_THROW(cancel.Checkpoint(), core::UpdateCancelled);
    EXPECT_TRUE(cancel.StopRequested());
}

}  // namespace
}  // namespace dravenor
