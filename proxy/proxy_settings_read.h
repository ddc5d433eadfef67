#pragma once
// The system's proxy settings, read on a thread of their own from the moment
// the program knows it will run a pass. Reading them loads winhttp.dll and
// the dozen DLLs behind it (50 to 77 ms under Wine); started beside the main
// window's creation, that time passes while the window is made and shown
// instead of at the pass's first request. The settings themselves and how
// the finder uses them stay as proxy_finder.h says: read once per finder,
// the registry's, no network wait.
#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "proxy/proxy_rules.h"

namespace dravenor::net {

// What the system's settings say, read once.
struct SystemProxyConfig {
    ProxySettings fixed;  // the static proxy and bypass list (WinHTTP default, else the user's)
    bool autoDetect = false;
    std::string scriptUrl;
};

// The system's settings, on the calling thread (proxy_finder_win32.cpp; other
// builds have none).
SystemProxyConfig ReadSystemProxyConfig();

class ProxySettingsRead {
public:
    // No read: the finder reads the settings itself when it first needs them.
    ProxySettingsRead() = default;
    // Starts the read on a thread of its own; none when no thread can be
    // started (the finder then reads them itself).
    static ProxySettingsRead Start() noexcept;

    // The settings the read found, once: waited for at most
    // `timeoutMilliseconds` (0 or less: no limit of ours) and until the stop
    // of `cancel` (UpdateCancelled). None when no read was started, it was
    // taken already or it did not end in time.
    std::optional<SystemProxyConfig> Take(const core::Cancellation& cancel, int timeoutMilliseconds);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace dravenor::net
