#pragma once
// The window's HTTP/1.1 client: HEAD and GET of plain http:// URLs, one kept
// connection, progress events while a body arrives. Failures are exceptions
// from core/exception.h whose messages are what the user reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/memory_buffer.h"

namespace dravenor::net {

enum class WorkMode { Read, Write };

class HttpClient {
public:
    // OnWork(sender, mode, countSoFarInThisTransfer): raised only while a GET body arrives.
    using WorkEvent = std::function<void(HttpClient& sender, WorkMode mode, std::int32_t workCount)>;
    using WorkBeginEvent = std::function<void(HttpClient& sender, WorkMode mode, std::int64_t workCountMax)>;
    using WorkEndEvent = std::function<void(HttpClient& sender, WorkMode mode)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    WorkEvent OnWork;
    WorkBeginEvent OnWorkBegin;
    WorkEndEvent OnWorkEnd;
    // Raised about every kIdleIntervalMilliseconds while the client waits for
    // answer data, on the calling thread: a window's owner can tell the
    // system it is alive while a slow server holds the thread.
    using IdleEvent = std::function<void(HttpClient& sender)>;
    IdleEvent OnIdle;
    static constexpr int kIdleIntervalMilliseconds = 100;

    // Longest wait for answer data in ms (build setting DRAVENOR_READ_TIMEOUT_MS by default).
    void SetReadTimeout(int milliseconds);

    void Head(const std::string& url);
    void Get(const std::string& url, MemoryBuffer& body);
    // Content-Length of the last answer; -1 when it announced none (or an invalid one).
    std::int32_t ResponseContentLength() const;
    // Closes the open connection, if any. Never fails.
    void Disconnect() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dravenor::net
