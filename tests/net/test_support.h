#pragma once
// Small helpers of the network suite: a private temporary folder, reading a
// file back, a log of the client's progress events, a download sink in
// memory, a stop from another thread, holding a file open the way another
// program would.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/download_sink.h"
#include "core/unique_resource.h"
#include "http/client_settings.h"
#include "http/http_client.h"
#include "update/download.h"

namespace dravenor::test {

// The client settings of this build (test builds: short waits).
net::ClientSettings BuildSettings();
// The same with another read timeout.
net::ClientSettings WithReadTimeout(int milliseconds);
// For cases that are not about the body limit.
inline constexpr std::uint64_t kNoBodyLimit = ~std::uint64_t{0};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // UTF-8 path of a name inside the folder.
    std::string PathOf(const std::string& name) const;

private:
    std::filesystem::path path_;
};

std::optional<std::string> ReadWholeFile(const std::string& path);
// The names in a folder (UTF-8): a save must leave no temporary file behind.
std::set<std::string> NamesIn(const std::string& folder);
void WriteWholeFile(const std::string& path, const std::string& content);

// The process's peak resident memory so far in KiB (Linux: VmHWM), -1 where
// it cannot be read. Each CTest test runs in a process of its own, so the
// peak before a case is the suite's start.
long PeakResidentKiB();

// A request that nobody cancels.
inline const core::Cancellation kNoCancel;

// A close request from another thread, as the window's thread makes it: once
// `when` has returned (a server reached the wait, a pause), the stop is
// requested and the moment noted. The destructor waits for the thread.
class StopFromAnotherThread {
public:
    using Clock = std::chrono::steady_clock;
    explicit StopFromAnotherThread(std::function<void()> when);
    ~StopFromAnotherThread();
    StopFromAnotherThread(const StopFromAnotherThread&) = delete;
    StopFromAnotherThread& operator=(const StopFromAnotherThread&) = delete;

    core::Cancellation Token() const noexcept { return stop_.Token(); }
    // Seconds from the stop request to now; a large number when none was made yet.
    double SecondsSinceStop() const;

private:
    core::StopSource stop_;
    std::atomic<Clock::rep> stoppedAt_{0};
    std::thread thread_;
};

// Records a download's progress: the HEAD's length apart, the transfers as
// "begin N", "work N", "end".
class WorkLog : public update::DownloadProgress {
public:
    explicit WorkLog(std::int32_t lengthBefore = 0) noexcept : announcedLength_(lengthBefore) {}
    void LengthAnnounced(std::int32_t length) override { announcedLength_ = length; }
    void TransferStarted(std::uint64_t announced) override { events_.push_back("begin " + std::to_string(announced)); }
    void TransferProgressed(std::uint64_t count) override { events_.push_back("work " + std::to_string(count)); }
    void TransferEnded() override { events_.push_back("end"); }
    const std::vector<std::string>& Events() const noexcept { return events_; }
    // The last length announced, else the one given at the start.
    std::int32_t AnnouncedLength() const noexcept { return announcedLength_; }

private:
    std::int32_t announcedLength_;
    std::vector<std::string> events_;
};

// A download sink that keeps the body in memory and writes down its calls:
// "open N" (or "open ?" without a length) and "commit", and each write's size.
// It reads a write's bytes as late as a sink may, at its next call, as a save
// that writes behind does: bytes its writer changed or freed before then show
// in `body` (or to the address sanitizer).
class MemorySink : public core::DownloadSink {
public:
    void Open(std::optional<std::uint64_t> announcedLength) override {
        calls.push_back(announcedLength ? "open " + std::to_string(*announcedLength) : "open ?");
    }
    void Write(const char* bytes, std::size_t count) override {
        TakeHeldBytes();
        held_ = std::string_view(bytes, count);
        handed += count;
        writes.push_back(count);
    }
    void ReleaseBytes() noexcept override { TakeHeldBytes(); }
    void Commit() override {
        TakeHeldBytes();
        calls.push_back("commit");
    }

    std::string body;        // the bytes read so far
    std::size_t handed = 0;  // the bytes given to Write so far
    std::vector<std::string> calls;
    std::vector<std::size_t> writes;  // the size of each

private:
    void TakeHeldBytes() noexcept {
        body.append(held_);
        held_ = {};
    }
    std::string_view held_;
};

// Keeps a file open through a second handle, as another program would: on
// Windows any open handle, on POSIX one holding an flock.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    bool IsHeld() const noexcept { return held_; }

private:
#ifdef _WIN32
    static void CloseFile(void* handle) noexcept;
    core::UniqueResource<void*, &CloseFile, -1> file_;
#else
    static void CloseFile(int descriptor) noexcept;
    core::UniqueResource<int, &CloseFile, -1> file_;
#endif
    bool held_ = false;
};

}  // namespace dravenor::test
