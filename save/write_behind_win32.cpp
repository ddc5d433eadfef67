/*
 * Passes one block at a time from the caller to a worker thread through a single slot, bytes_ and
 * size_, guarded by lock_. busy_ stays true from the hand-over until the disk write ends, and both
 * sides sleep on changed_ until it turns. A failed write is kept in failed_, so with the thread
 * running it shows only at a later Write or Wait.
 */
#include "save/write_behind_win32.h"

#include <exception>

namespace dravenor::save {
namespace {

// One WriteFile for anything below 4 GiB; larger pieces need one per 4 GiB.
bool WriteAll(HANDLE file, const char* next, std::size_t size) noexcept {
    while (size > 0) {
        // A DWORD holds 4 GiB less one byte: 5 GiB goes out as 4294967295 bytes, then 1073741825.
        const DWORD piece = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, next, piece, &written, nullptr) || written != piece) return false;
        next += piece;
        size -= piece;
    }
    return true;
}

}  // namespace

WriteBehind::~WriteBehind() {
    if (!thread_.IsValid()) return;
    ::AcquireSRWLockExclusive(&lock_);
    ending_ = true;
    ::ReleaseSRWLockExclusive(&lock_);
    ::WakeAllConditionVariable(&changed_);
    ::WaitForSingleObject(thread_.Get(), INFINITE);
}

bool WriteBehind::Write(const char* bytes, std::size_t size) {
    if (!threadTried_) {
        // Set before the attempt, so that a failed start is not repeated for every block.
        threadTried_ = true;
        try {
            thread_ = core::StartThread([this] { WriteWhatIsHandedOver(); });
        } catch (const std::exception&) {}  // no thread: see below
    }
    if (!thread_.IsValid()) {
        // Without a thread of its own the file is written here, as it comes.
        failed_ = failed_ || !WriteAll(file_, bytes, size);
        return !failed_;
    }
    ::AcquireSRWLockExclusive(&lock_);
    WaitUntilIdle();
    const bool handedOver = !failed_;
    if (handedOver) {
        bytes_ = bytes;
        size_ = size;
        busy_ = true;
    }
    ::ReleaseSRWLockExclusive(&lock_);
    ::WakeAllConditionVariable(&changed_);
    return handedOver;
}

bool WriteBehind::Wait() noexcept {
    ::AcquireSRWLockExclusive(&lock_);
    WaitUntilIdle();
    const bool written = !failed_;
    ::ReleaseSRWLockExclusive(&lock_);
    return written;
}

void WriteBehind::WaitUntilIdle() noexcept {
    while (busy_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
}

void WriteBehind::WriteWhatIsHandedOver() {
    ::AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (!busy_ && !ending_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        // busy_ is tested before ending_ counts, so a block handed over just before destruction is
        // still written.
        if (!busy_) break;
        const char* const bytes = bytes_;
        const std::size_t size = size_;
        ::ReleaseSRWLockExclusive(&lock_);
        // Written without the lock; busy_ is still true, which keeps Write and Wait from returning
        // while the bytes are read.
        const bool written = WriteAll(file_, bytes, size);
        ::AcquireSRWLockExclusive(&lock_);
        failed_ = failed_ || !written;
        busy_ = false;
        ::WakeAllConditionVariable(&changed_);
    }
    ::ReleaseSRWLockExclusive(&lock_);
}

}  // namespace dravenor::save
