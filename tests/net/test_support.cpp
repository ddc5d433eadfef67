/*
 * Gives the network tests their files, settings and timing. Paths travel as UTF-8 strings and
 * become filesystem paths only inside these functions, through FromUtf8 and ToUtf8. BuildSettings
 * turns the build's constants into client settings, and WithReadTimeout changes one value of that
 * result. StopFromAnotherThread runs its callback on its own thread, notes the time, then requests
 * the stop, so a test can measure how long the client took to react.
 */
#include "tests/net/test_support.h"

#include "build_config.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace dravenor::test {
namespace {

std::filesystem::path FromUtf8(const std::string& text) {
    // Going through u8string marks the bytes as UTF-8. A path built from a plain string would be
    // read in the system's code page on Windows, and other names would be garbled.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

net::ClientSettings BuildSettings() {
    net::ClientSettings settings;
    settings.readTimeoutMilliseconds = DRAVENOR_READ_TIMEOUT_MS;
    settings.connectTimeoutMilliseconds = DRAVENOR_CONNECT_TIMEOUT_MS;
    settings.lowSpeedLimitBytesPerSecond = DRAVENOR_LOW_SPEED_LIMIT;
    settings.lowSpeedTimeMilliseconds = DRAVENOR_LOW_SPEED_TIME_MS;
    // The constant is in seconds, the setting in milliseconds: 60 becomes 60000.
    settings.maxTransferMilliseconds = DRAVENOR_MAX_TRANSFER_S * 1000;
    return settings;
}

net::ClientSettings WithReadTimeout(int milliseconds) {
    net::ClientSettings settings = BuildSettings();
    settings.readTimeoutMilliseconds = milliseconds;
    return settings;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream name;
    // The counter keeps folders of one process apart even when two are made within the same clock
    // tick; it is atomic for folders made on different threads.
    name << "dravenor-net-" << stamp << "-" << counter++;
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor. A folder that cannot be removed stays behind.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::PathOf(const std::string& name) const { return ToUtf8(path_ / FromUtf8(name)); }

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(FromUtf8(path), std::ios::binary);
    // A file that cannot be opened gives no value, while an empty file gives an empty string.
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    // Lists one level only, without the entries for the folder itself and its parent, and throws
    // if the folder cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(FromUtf8(folder))) {
        names.insert(ToUtf8(entry.path().filename()));
    }
    return names;
}

long PeakResidentKiB() {
    const std::optional<std::string> status = ReadWholeFile("/proc/self/status");
    if (!status) return -1;
    const std::size_t at = status->find("VmHWM:");
    // Skips the six characters of the label. stol then passes over the blanks and stops at the
    // unit, so "VmHWM:  5120 kB" gives 5120.
    return at == std::string::npos ? -1 : std::stol(status->substr(at + 6));
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream file(FromUtf8(path), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

#ifdef _WIN32
HeldFile::HeldFile(const std::string& path) {
    const std::wstring wide = FromUtf8(path).wstring();
    // Sharing everything on our side: it is the saving side's share mode 0
    // that must refuse.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    file_.Reset(handle);
    held_ = file_.IsValid();
}

void HeldFile::CloseFile(void* handle) noexcept { ::CloseHandle(static_cast<HANDLE>(handle)); }
#else
HeldFile::HeldFile(const std::string& path) {
    file_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The lock is tried only on an open file. It is shared and does not wait: if another holder
    // has an exclusive lock, IsHeld is false at once.
    held_ = file_.IsValid() && ::flock(file_.Get(), LOCK_SH | LOCK_NB) == 0;
}

void HeldFile::CloseFile(int descriptor) noexcept { ::close(descriptor); }
#endif

StopFromAnotherThread::StopFromAnotherThread(std::function<void()> when)
    : thread_([this, when = std::move(when)] {
          when();
          // The time is stored before the request, so whoever sees the stop also finds a time. The
          // thread may use both members because thread_ is declared after them and starts last.
          stoppedAt_ = Clock::now().time_since_epoch().count();
          stop_.RequestStop();
      }) {}

// Blocks until the callback has returned, so the callback must not wait for something that happens
// only after this object is gone.
StopFromAnotherThread::~StopFromAnotherThread() { thread_.join(); }

double StopFromAnotherThread::SecondsSinceStop() const {
    const Clock::rep at = stoppedAt_;
    // Zero means that no stop was requested yet. The huge result makes a test that expects a quick
    // reaction fail instead of pass.
    if (at == 0) return 1e9;
    return std::chrono::duration<double>(Clock::now() - Clock::time_point(Clock::duration(at))).count();
}

}  // namespace dravenor::test
