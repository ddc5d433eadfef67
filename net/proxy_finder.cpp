#include "net/proxy_finder.h"

#include <condition_variable>
#include <mutex>

#include "net/detached_thread.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the lookup's thread, which may outlive the wait.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<SystemProxyConfig> config;
    std::optional<ProxyServer> proxy;
};

std::string KeyOf(const UrlParts& url) {
    return (url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
}

}  // namespace

std::optional<ProxyServer> ProxyFinder::ProxyFor(const UrlParts& url, const core::Cancellation& cancel) {
    const std::string key = KeyOf(url);
    if (const auto known = known_.find(key); known != known_.end()) return known->second;

    auto lookup = std::make_shared<Lookup>();
    const int timeout = timeoutMilliseconds_;
    RunDetached([lookup, url, timeout, known = config_] {
        std::optional<ProxyServer> proxy;
        try {
            SystemProxyConfig config = known ? *known : ReadSystemProxyConfig();
            {
                // The settings are there before a script is evaluated, for a caller that stops waiting.
                const std::lock_guard lock(lookup->mutex);
                lookup->config = config;
            }
            proxy = ProxyUnder(config, url, timeout);
        } catch (...) {
            // A lookup that fails is a direct connection.
        }
        {
            const std::lock_guard lock(lookup->mutex);
            lookup->proxy = std::move(proxy);
            lookup->finished = true;
        }
        lookup->done.notify_all();
    });
    // WinHTTP's steps are bounded by the same time; this bounds the whole.
    const bool finished = cancel.WaitInSlices(timeout, [&](int slice) {
        std::unique_lock lock(lookup->mutex);
        return lookup->done.wait_for(lock, std::chrono::milliseconds(slice), [&] { return lookup->finished; });
    });
    const std::lock_guard lock(lookup->mutex);
    if (!config_) config_ = lookup->config;
    std::optional<ProxyServer> proxy = lookup->proxy;
    if (!finished && config_) {
        // Detection or the script did not answer in time: the static
        // settings decide, now and for the rest of the pass, which waits no more.
        config_->autoDetect = false;
        config_->scriptUrl.clear();
        proxy = ChooseProxy(config_->fixed, url);
    }
    known_[key] = proxy;
    return proxy;
}

}  // namespace dravenor::net
