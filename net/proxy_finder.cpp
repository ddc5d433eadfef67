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
        std::optional<SystemProxyConfig> config = known;
        std::optional<ProxyServer> proxy;
        try {
            if (!config) config = ReadSystemProxyConfig();
            proxy = ProxyUnder(*config, url, timeout);
        } catch (...) {
            // A lookup that fails is a direct connection.
        }
        {
            const std::lock_guard lock(lookup->mutex);
            lookup->config = std::move(config);
            lookup->proxy = std::move(proxy);
            lookup->finished = true;
        }
        lookup->done.notify_all();
    });
    // The lookup's own steps are bounded; this bounds the whole of it (a
    // script and a detection each take their steps), twice the step.
    const bool finished = cancel.WaitInSlices(timeout > 0 ? 2 * timeout : 0, [&](int slice) {
        std::unique_lock lock(lookup->mutex);
        return lookup->done.wait_for(lock, std::chrono::milliseconds(slice), [&] { return lookup->finished; });
    });
    std::optional<ProxyServer> proxy;
    if (finished) {
        const std::lock_guard lock(lookup->mutex);
        if (!config_) config_ = lookup->config;
        proxy = lookup->proxy;
    }
    known_[key] = proxy;
    return proxy;
}

}  // namespace dravenor::net
