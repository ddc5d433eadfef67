// The thread module: a worker's result against the stop and a time limit,
// and the wait on a system object against the stop. Orders of events are
// forced with gates, never with sleeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/exception.h"
#include "core/threads.h"
#include "core/worker_result.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace dravenor::core {
namespace {

using Clock = std::chrono::steady_clock;

// When a signal or the stop comes, against the wait.
enum class When { kNever, kBefore, kFromAnotherThread };

// Holds a worker until the test opens it.
class Gate {
public:
    void Open() { opened_.set_value(); }
    void PassWhenOpen() { opening_.wait(); }

private:
    std::promise<void> opened_;
    std::shared_future<void> opening_ = opened_.get_future().share();
};

// A result that says on which thread it was destroyed; moved-from copies say nothing.
class Traced {
public:
    explicit Traced(std::shared_ptr<std::promise<std::thread::id>> gone) : gone_(std::move(gone)) {}
    Traced(Traced&& other) noexcept : gone_(std::move(other.gone_)) {}
    Traced& operator=(Traced&&) = delete;
    ~Traced() {
        if (gone_) gone_->set_value(std::this_thread::get_id());
    }

private:
    std::shared_ptr<std::promise<std::thread::id>> gone_;
};

TEST(WorkerResult, TheResultArrivesOnAnotherThread) {
    auto gate = std::make_shared<Gate>();
    auto worker = WorkerResult<std::thread::id>::Start([gate] {
        gate->PassWhenOpen();
        return std::this_thread::get_id();
    });
    std::thread opening([gate] { gate->Open(); });
    const StopSource stop;
    EXPECT_EQ(worker.Wait(stop.Token()), WaitEnd::kReady);
    opening.join();
    EXPECT_NE(worker.Take(), std::this_thread::get_id());
}

TEST(WorkerResult, TheWorksFailureIsThrownAgainByTheCaller) {
    auto worker = WorkerResult<int>::Start([]() -> int { throw NetworkError("Socket Error # 11001"); });
    ASSERT_EQ(worker.Wait(Cancellation{}), WaitEnd::kReady);
    try {
        worker.Take();
        ADD_FAILURE() << "no failure thrown";
    } catch (const NetworkError& failure) {
        EXPECT_EQ(failure.Message(), "Socket Error # 11001");
    }
}

// What a wait gives while the worker is held, by what comes first.
struct HeldCase {
    const char* name;
    When stop;
    bool limited;  // a time limit that has already passed
    WaitEnd expected;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldWorker : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldWorker, TheWaitEndsWithoutTheResult) {
    const HeldCase& row = GetParam();
    auto gate = std::make_shared<Gate>();
    auto gone = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> destroyedOn = gone->get_future();
    StopSource stop;
    {
        auto worker = WorkerResult<Traced>::Start([gate, gone] {
            gate->PassWhenOpen();
            return Traced(gone);
        });
        if (row.stop == When::kBefore) stop.RequestStop();
        std::thread stopping;
        if (row.stop == When::kFromAnotherThread) stopping = std::thread([&stop] { stop.RequestStop(); });
        const Clock::time_point giveUpAt = row.limited ? Clock::now() : Clock::time_point::max();
        EXPECT_EQ(worker.Wait(stop.Token(), giveUpAt), row.expected);
        if (stopping.joinable()) stopping.join();
    }  // the caller lets go before the result exists
    gate->Open();
    // The result that came late is the worker's to drop.
    EXPECT_NE(destroyedOn.get(), std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldWorker,
                         testing::Values(HeldCase{"StopFromAnotherThread", When::kFromAnotherThread, false,
                                                  WaitEnd::kStopped},
                                         HeldCase{"TimeLimitPassed", When::kNever, true, WaitEnd::kTimedOut},
                                         HeldCase{"StopBeatsTheTimeLimit", When::kBefore, true, WaitEnd::kStopped}),
                         [](const testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

TEST(WorkerResult, AStopAlreadyRequestedWinsOverAResultThatIsThere) {
    auto worker = WorkerResult<int>::Start([] { return 7; });
    ASSERT_EQ(worker.Wait(Cancellation{}), WaitEnd::kReady);
    StopSource stop;
    stop.RequestStop();
    EXPECT_EQ(worker.Wait(stop.Token()), WaitEnd::kStopped);
}

TEST(WorkerResult, AResultThatCameBeforeTheCallerLetGoIsDroppedByTheCaller) {
    auto gone = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> destroyedOn = gone->get_future();
    {
        auto worker = WorkerResult<Traced>::Start([gone] { return Traced(gone); });
        ASSERT_EQ(worker.Wait(Cancellation{}), WaitEnd::kReady);
    }  // not taken: a checked package's hold must end here, not later on the worker
    ASSERT_EQ(destroyedOn.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(destroyedOn.get(), std::this_thread::get_id());
}

// A worker given up on is asked to stop when its owner lets go (a proxy
// lookup's process is ended so), and not before: a wait that merely timed
// out leaves it at work until then.
TEST(WorkerResult, WorkGivenUpOnIsAskedToStopWhenItsOwnerLetsGo) {
    auto started = std::make_shared<Gate>();
    auto stopSeen = std::make_shared<std::promise<bool>>();
    std::future<bool> stopped = stopSeen->get_future();
    {
        auto worker = WorkerResult<int>::Start([started, stopSeen](std::stop_token abandoned) {
            started->Open();
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            // Bounded, so that a fault fails the test instead of holding it.
            stopSeen->set_value(never.wait_for(lock, abandoned, std::chrono::seconds(30), [] { return false; }) ||
                                abandoned.stop_requested());
            return 1;
        });
        started->PassWhenOpen();
        EXPECT_EQ(worker.Wait(Cancellation{}, Clock::now()), WaitEnd::kTimedOut);
        EXPECT_NE(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
}

// A system object of this platform that the test signals.
class Signal {
public:
#ifdef _WIN32
    Signal() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { ::CloseHandle(event_); }
    void Raise() { ::SetEvent(event_); }
    SystemWaitable Waitable() const { return event_; }

private:
    HANDLE event_;
#else
    Signal() {
        if (::pipe2(ends_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    }
    ~Signal() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    void Raise() { EXPECT_EQ(::write(ends_[1], "x", 1), 1); }
    SystemWaitable Waitable() const { return {ends_[0], POLLIN}; }

private:
    int ends_[2] = {-1, -1};
#endif
};

struct SignalCase {
    const char* name;
    When signal;
    When stop;
    bool stoppable;  // false: the wait is handed no stop
    int timeoutMilliseconds;
    WaitEnd expected;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalOrStop : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalOrStop, EndsByWhatCame) {
    const SignalCase& row = GetParam();
    Signal signal;
    StopSource stop;
    if (row.signal == When::kBefore) signal.Raise();
    if (row.stop == When::kBefore) stop.RequestStop();
    std::thread other([&] {
        if (row.signal == When::kFromAnotherThread) signal.Raise();
        if (row.stop == When::kFromAnotherThread) stop.RequestStop();
    });
    const WaitEnd end =
        WaitForSignalOrStop(signal.Waitable(), row.timeoutMilliseconds, row.stoppable ? stop.Token() : Cancellation{});
    other.join();
    EXPECT_EQ(end, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SignalOrStop,
    testing::Values(SignalCase{"SignalledBefore", When::kBefore, When::kNever, true, -1, WaitEnd::kReady},
                    SignalCase{"SignalledDuring", When::kFromAnotherThread, When::kNever, true, -1, WaitEnd::kReady},
                    SignalCase{"StoppedBefore", When::kNever, When::kBefore, true, -1, WaitEnd::kStopped},
                    SignalCase{"StoppedDuring", When::kNever, When::kFromAnotherThread, true, -1, WaitEnd::kStopped},
                    SignalCase{"StopWinsOverASignal", When::kBefore, When::kBefore, true, -1, WaitEnd::kStopped},
                    SignalCase{"NothingWithinTheTime", When::kNever, When::kNever, true, 0, WaitEnd::kTimedOut},
                    SignalCase{"NoStopHandedOver", When::kBefore, When::kBefore, false, 0, WaitEnd::kReady},
                    SignalCase{"NoStopHandedOverTimesOut", When::kNever, When::kBefore, false, 0, WaitEnd::kTimedOut}),
    [](const testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

TEST(StartThread, RunsTheWorkOnAThreadOfItsOwn) {
    auto ranOn = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> ran = ranOn->get_future();
    const auto work = [ranOn] { ranOn->set_value(std::this_thread::get_id()); };
#ifdef _WIN32
    const UniqueThread thread = StartThread(work);
    // The handle is signalled at the thread's end, after its work.
    ASSERT_EQ(WaitForSignalOrStop(thread.Get(), 10000, Cancellation{}), WaitEnd::kReady);
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::ready);
#else
    StartThread(work);
#endif
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace dravenor::core
