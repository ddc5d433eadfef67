#include "proxy/proxy_settings_read.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/detached_thread.h"
#include "core/exception.h"

namespace dravenor::net {

// Shared by the reading thread and the finder, which may stop waiting first.
struct ProxySettingsRead::Shared {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    SystemProxyConfig config;
    std::exception_ptr failure;
};

ProxySettingsRead ProxySettingsRead::Start() noexcept {
    ProxySettingsRead read;
    try {
        auto shared = std::make_shared<Shared>();
        core::RunDetached([shared] {
            SystemProxyConfig config;
            std::exception_ptr failure;
            try {
                config = ReadSystemProxyConfig();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->config = std::move(config);
                shared->failure = failure;
                shared->finished = true;
            }
            shared->done.notify_all();
        });
        read.shared_ = std::move(shared);
    } catch (...) {
        // No thread (or no memory for its state): the finder reads the settings itself.
    }
    return read;
}

std::optional<SystemProxyConfig> ProxySettingsRead::Take(const core::Cancellation& cancel, int timeoutMilliseconds) {
    const std::shared_ptr<Shared> shared = std::move(shared_);
    if (!shared) return std::nullopt;
    std::unique_lock lock(shared->mutex);
    const auto finished = [&] { return shared->finished; };
    // The wait on the condition variable wakes at the stop too.
    const bool answered =
        timeoutMilliseconds > 0
            ? shared->done.wait_until(lock, cancel.StopToken(),
                                      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds),
                                      finished)
            : shared->done.wait(lock, cancel.StopToken(), finished);
    if (cancel.StopRequested()) throw core::UpdateCancelled();
    // A read whose thread never ran gives way to the finder's own.
    if (!answered) return std::nullopt;
    // As a read on the finder's thread would have failed.
    if (shared->failure) std::rethrow_exception(shared->failure);
    return std::move(shared->config);
}

}  // namespace dravenor::net
