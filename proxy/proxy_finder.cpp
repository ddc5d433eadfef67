#include "proxy/proxy_finder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/exception.h"
#include "core/detached_thread.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the lookup's thread, which may outlive the wait.
struct Lookup {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    ProxyRoutes proxy;
    std::stop_source abandoned;  // the caller stopped waiting: the lookup ends
};

std::string KeyOf(const UrlParts& url) {
    return (url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
}

}  // namespace

ProxyRoutes ProxyFinder::ProxyFor(const UrlParts& url, const core::Cancellation& cancel) {
    const std::string key = KeyOf(url);
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    // The settings are the registry's: read here, without a wait.
    if (!config_) config_ = ReadSystemProxyConfig();
    if (!config_->autoDetect && config_->scriptUrl.empty()) return known_[key] = ChooseRoutes(config_->fixed, url);

    // Detection and a script go over the network: on a thread of their own.
    auto lookup = std::make_shared<Lookup>();
    const int timeout = timeoutMilliseconds_;
    core::RunDetached([lookup, url, timeout, config = *config_] {
        ProxyRoutes proxy;
        try {
            proxy = ProxyUnder(config, url, timeout, lookup->abandoned.get_token());
        } catch (...) {
            proxy = ChooseRoutes(config.fixed, url);
        }
        {
            const std::lock_guard lock(lookup->mutex);
            lookup->proxy = std::move(proxy);
            lookup->finished = true;
        }
        lookup->done.notify_all();
    });
    // WinHTTP's steps are bounded by the same time; this bounds the whole.
    // The wait on the condition variable wakes at the stop too.
    bool finished = false;
    {
        std::unique_lock lock(lookup->mutex);
        const auto done = [&] { return lookup->finished; };
        if (timeout > 0) {
            finished = lookup->done.wait_until(
                lock, cancel.StopToken(), std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout), done);
        } else {
            finished = lookup->done.wait(lock, cancel.StopToken(), done);
        }
    }
    if (!finished) lookup->abandoned.request_stop();
    if (cancel.StopRequested()) throw core::UpdateCancelled();
    if (!finished) {
        // Detection or the script did not answer in time: the static
        // settings decide, now and for the rest of the pass, which waits no more.
        config_->autoDetect = false;
        config_->scriptUrl.clear();
        return known_[key] = ChooseRoutes(config_->fixed, url);
    }
    const std::lock_guard lock(lookup->mutex);
    return known_[key] = lookup->proxy;
}

}  // namespace dravenor::net
