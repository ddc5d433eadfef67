#pragma once
// Writes a file's blocks on a thread of its own, one at a time, so that the
// next bytes of a download are received while the disk takes the last ones
// (a receive-then-write loop leaves the network idle during every write).
// The caller's bytes are read until its next Write or Wait returns.
//
// The hand-over is a slim reader/writer lock and a condition variable: they
// wait in user mode where the system can (under Wine without a round trip to
// the Wine server, which every event and semaphore costs).
#include <windows.h>

#include <cstddef>

#include "core/threads.h"

namespace dravenor::save {

class WriteBehind {
public:
    // `file` must stay open until this is destroyed.
    explicit WriteBehind(HANDLE file) noexcept : file_(file) {}
    // Waits for the write in progress.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits for the last write, then has these bytes written: false when a
    // write has failed (then nothing more is written).
    bool Write(const char* bytes, std::size_t size);
    // Waits for the write in progress: false when any write has failed.
    bool Wait() noexcept;

private:
    void WriteWhatIsHandedOver();
    // With the lock held: until no write is waiting or in progress.
    void WaitUntilIdle() noexcept;

    HANDLE file_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    const char* bytes_ = nullptr;  // the bytes handed over, while `busy_`
    std::size_t size_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    bool ending_ = false;
    bool threadTried_ = false;
    core::UniqueThread thread_;  // started at the first write
};

}  // namespace dravenor::save
