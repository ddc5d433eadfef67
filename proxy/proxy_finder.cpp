#include "proxy/proxy_finder.h"

#include <chrono>

#include "core/exception.h"
#include "core/worker_result.h"

namespace dravenor::net {
namespace {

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

    // Detection and a script go over the network: on a thread of their own,
    // which may outlive the wait.
    const int timeout = timeoutMilliseconds_;
    auto lookup = core::WorkerResult<ProxyRoutes>::Start([url, timeout, config = *config_](std::stop_token abandoned) {
        try {
            return ProxyUnder(config, url, timeout, abandoned);
        } catch (...) {
            return ChooseRoutes(config.fixed, url);
        }
    });
    // WinHTTP's steps are bounded by the same time; this bounds the whole.
    // The wait wakes at the stop too; a lookup given up on is ended (the
    // result's owner lets go of it on return).
    const auto giveUpAt = timeout > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout)
                                      : std::chrono::steady_clock::time_point::max();
    const core::WaitEnd end = lookup.Wait(cancel, giveUpAt);
    if (end == core::WaitEnd::kStopped) throw core::UpdateCancelled();
    if (end != core::WaitEnd::kReady) {
        // Detection or the script did not answer in time: the static
        // settings decide, now and for the rest of the pass, which waits no more.
        config_->autoDetect = false;
        config_->scriptUrl.clear();
        return known_[key] = ChooseRoutes(config_->fixed, url);
    }
    return known_[key] = lookup.Take();
}

}  // namespace dravenor::net
