// The host's address: the fixed forms without the resolver, other names
// through it on its own thread while the caller waits for its answer or the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/cancellation.h"
#include "core/exception.h"
#include "socket/name_lookup.h"

namespace dravenor::net {
namespace {

// Checks AddressOf from three sides: which host texts it converts by itself, how a resolver's
// answer or exception (GaveUp in the last test) reaches the caller, and what ends a wait early, a
// stop or a time limit. The tests hand in their own resolver as a callable, so the result depends
// on no real name service. The tests that wait share SlowResolver, which blocks inside Resolve
// until Release is called or five seconds pass, and whose destructor gives an abandoned lookup
// time to leave it. Elapsed times are taken from the steady clock around the event that should end
// the wait.
struct GaveUp {};

Ipv4Address NoResolver(const std::string& name) {
    ADD_FAILURE() << "the resolver was asked for " << name;
    return 0;
}

TEST(AddressOf, FixedFormsNeedNoResolver) {
    const struct {
        const char* host;
        Ipv4Address address;
    } rows[] = {
        {"localhost", kLoopback},     {"LocalHost", kLoopback},        {"127.0.0.1", kLoopback},
        {"10.20.30.40", 0x0A141E28},  {"255.255.255.255", 0xFFFFFFFF}, {"0.0.0.0", 0},
        {"001.02.3.000", 0x01020300},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AddressOf(row.host, core::Cancellation{}, NoResolver), row.address) << row.host;
}

TEST(AddressOf, OtherFormsGoToTheResolver) {
    for (const char* host : {"update.example", "256.1.1.1", "1.2.3", "1.2.3.4.5", "01234.1.1.1", "1.2.3.4 ", "-1.2.3.4",
                             "+1.2.3.4", "1.+2.3.4", "1..2.3", "1.2.3.", " 1.2.3.4", "99999999999999999999.1.1.1"}) {
        // Fresh for each host, so a name left from the round before cannot satisfy the check
        // below.
        std::string asked;
        EXPECT_EQ(AddressOf(host, core::Cancellation{},
                            [&](const std::string& name) {
                                asked = name;
                                return Ipv4Address{0x01020304};
                            }),
                  0x01020304u);
        EXPECT_EQ(asked, host);
    }
}

// Every lookup's thread must run: a thread that starts but never runs its
// work holds its lookup for ever, and a fault of that kind shows only in
// about one start in a thousand under Wine, hence the many lookups. A
// watchdog stops the lookups after a minute instead of hanging the test.
TEST(AddressOf, EveryLookupOfManyFinishes) {
    constexpr int kLookups = 1000;
    core::StopSource watchdog;
    std::mutex mutex;
    std::condition_variable allDone;
    bool done = false;
    std::thread watching([&] {
        std::unique_lock lock(mutex);
        // False only when the minute ran out with `done` still unset, so a run that finishes in
        // time is never stopped.
        if (!allDone.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) watchdog.RequestStop();
    });
    int finished = 0;
    for (int i = 0; i < kLookups; ++i) {
        try {
            EXPECT_EQ(
                AddressOf("name.example", watchdog.Token(), [](const std::string&) { return Ipv4Address{0x0A000001}; }),
                0x0A000001u);
            // Counts lookups that returned, even with a wrong address, because EXPECT_EQ does not
            // leave the loop.
            ++finished;
        } catch (const core::UpdateCancelled&) {
            ADD_FAILURE() << "lookup " << i << " never finished";
            // The token stays stopped, so every further lookup would only be cancelled as well.
            break;
        }
    }
    {
        // Set under the mutex: otherwise the change could fall between the watchdog's check of
        // `done` and its sleep, and the notification would be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    allDone.notify_all();
    watching.join();
    EXPECT_EQ(finished, kLookups);
}

// A resolver that answers only when the test lets it, bounded in time.
class SlowResolver {
public:
    Ipv4Address Resolve() {
        std::unique_lock lock(mutex_);
        // The flag is tested before sleeping, so a Release that came before Resolve still counts.
        // Running out of time is not told apart: the same address is returned after five seconds.
        released_.wait_for(lock, std::chrono::seconds(5), [&] { return release_; });
        finished_ = true;
        return 0x01020304;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    ~SlowResolver() {
        // Released first, or a lookup still blocked in Resolve would sit out its five seconds. The
        // loop then waits at most 500 times 10 ms.
        Release();
        // The lookup's thread holds this resolver until it returns.
        for (int i = 0; i < 500 && !Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool Finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool finished_ = false;
};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(AddressOf, TheAnswerEndsTheWaitWhenItComes) {
    SlowResolver resolver;
    const core::StopSource nobodyStops;
    Clock::time_point releasedAt{};
    std::thread answering([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Taken before the release, so the time measured includes waking the resolver and the
        // caller. The join below makes the plain variable readable from the test's thread.
        releasedAt = Clock::now();
        resolver.Release();
    });
    const Ipv4Address address =
        AddressOf("slow.example", nobodyStops.Token(), [&](const std::string&) { return resolver.Resolve(); });
    answering.join();
    EXPECT_EQ(address, 0x01020304u);
    EXPECT_LT(SecondsSince(releasedAt), 0.1);
}

TEST(AddressOf, AStopFromAnotherThreadEndsTheWaitAtOnce) {
    SlowResolver resolver;
    core::StopSource stop;
    std::atomic<Clock::rep> stoppedAt{0};
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stoppedAt = Clock::now().time_since_epoch().count();
        stop.RequestStop();
    });
    EXPECT_THROW(AddressOf("slow.example", stop.Token(), [&](const std::string&) { return resolver.Resolve(); }),
                 core::UpdateCancelled);
    // Read before the join, so that the other thread's ending is not counted as part of the wait.
    const Clock::time_point ended = Clock::now();
    closing.join();
    EXPECT_LT(std::chrono::duration<double>(ended - Clock::time_point(Clock::duration(stoppedAt.load()))).count(), 0.1);
    // Nobody has released the resolver yet, so this shows that AddressOf left while the lookup was
    // still blocked.
    EXPECT_FALSE(resolver.Finished());
}

TEST(AddressOf, ALookupPastItsTimeFailsLikeASilentServer) {
    SlowResolver resolver;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AddressOf(
                     "slow.example", core::Cancellation{}, [&](const std::string&) { return resolver.Resolve(); },
                     start + std::chrono::milliseconds(300)),
                 core::ReadTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Ten milliseconds of slack for a timer that fires early. The upper bound stays well below the
    // resolver's own five seconds, so its late answer cannot pass for the time limit.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_FALSE(resolver.Finished());
}

TEST(AddressOf, AStopAskedForBeforeAsksNoResolver) {
    core::StopSource stop;
    stop.RequestStop();
    EXPECT_THROW(AddressOf("slow.example", stop.Token(), NoResolver), core::UpdateCancelled);
    // The fixed forms need no wait at all.
    EXPECT_EQ(AddressOf("localhost", stop.Token(), NoResolver), kLoopback);
}

TEST(AddressOf, TheResolversFailurePasses) {
    // The lambda names its return type because a body that only throws would be deduced as void.
    EXPECT_THROW(
        AddressOf("broken.example", core::Cancellation{}, [](const std::string&) -> Ipv4Address { throw GaveUp{}; }),
        GaveUp);
}

}  // namespace
}  // namespace dravenor::net
