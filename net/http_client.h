#pragma once
// The window's HTTP/1.1 client: HEAD and GET of plain http:// URLs, one kept
// connection, progress events while a body arrives. Failures are exceptions
// from core/exception.h whose messages are what the user reads.
//
// Against a hostile or broken server: an answer head has at most 65536 bytes
// and 100 header lines ("Header section too large."); a body at most the
// caller's limit ("Response body too large."); an answer that trickles in
// slower than the settings' low-speed rule fails like a silent server
// ("Read Timeout"); bytes left over after an answer close the connection; a
// request that a kept connection loses before any byte of its answer (the
// server had closed it) is sent once more on a new connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/client_settings.h"
#include "net/memory_buffer.h"

namespace dravenor::net {

enum class WorkMode { Read, Write };

class HttpClient {
public:
    // OnWork(sender, mode, countSoFarInThisTransfer): raised only while a GET body arrives.
    using WorkEvent = std::function<void(HttpClient& sender, WorkMode mode, std::int32_t workCount)>;
    using WorkBeginEvent = std::function<void(HttpClient& sender, WorkMode mode, std::int64_t workCountMax)>;
    using WorkEndEvent = std::function<void(HttpClient& sender, WorkMode mode)>;

    explicit HttpClient(const ClientSettings& settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    WorkEvent OnWork;
    WorkBeginEvent OnWorkBegin;
    WorkEndEvent OnWorkEnd;
    // Raised about every kIdleIntervalMilliseconds while the client waits
    // (name lookup, connect, answer data), on the calling thread: a window's
    // owner can tell the system it is alive while a slow server holds the
    // thread. It may throw: the client then closes its connection and lets
    // the exception pass.
    using IdleEvent = std::function<void(HttpClient& sender)>;
    IdleEvent OnIdle;
    static constexpr int kIdleIntervalMilliseconds = 100;

    // Takes effect from the next connection on; closes the open one.
    void Configure(const ClientSettings& settings);

    void Head(const std::string& url);
    // The body is appended to `body`; more than `maxBodyBytes` fails.
    void Get(const std::string& url, MemoryBuffer& body, std::uint64_t maxBodyBytes);
    // Content-Length of the last answer; -1 when it announced none (or an invalid one).
    std::int32_t ResponseContentLength() const;
    // Closes the open connection, if any. Never fails.
    void Disconnect() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dravenor::net
