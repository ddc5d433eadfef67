#pragma once
// What the program says to the process of its own that evaluates a proxy
// configuration script (proxy_finder_win32.cpp says why that runs apart), and
// what that process answers: pure text rules, so that both directions can be
// tested whole. The answer is read as untrusted text: a script's server wrote
// part of it, so its size is bounded and anything malformed is no answer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy_rules.h"

namespace dravenor::net {

// The program's own argument that starts a lookup process instead of a pass.
inline constexpr std::string_view kLookupProcessSwitch = "--proxy-script-lookup";
// The largest answer taken from a lookup process.
inline constexpr std::size_t kMaxLookupAnswerBytes = 16384;

struct LookupRequest {
    int timeoutMilliseconds = 0;  // WinHTTP's own timeouts; 0 or less: its defaults
    bool autoDetect = false;
    std::string targetUrl;  // the URL whose proxy is asked for
    std::string scriptUrl;  // empty: none
    bool operator==(const LookupRequest&) const = default;
};

// The arguments after the program's name: the switch, the timeout, 0 or 1,
// then both URLs in hexadecimal (no quoting rules apply to them), "-" for none.
std::string LookupArguments(const LookupRequest& request);
// None unless `arguments` are exactly such arguments.
std::optional<LookupRequest> ParseLookupArguments(std::string_view arguments);

// The answer: "DIRECT\n", or "PROXY\n" then the proxy list and the bypass
// list, each on a line of its own; none when the lookup gave no answer (the
// static settings then decide): an empty answer.
std::string LookupAnswer(const std::optional<ProxySettings>& named, bool direct);
// What an answer says: the settings for a named proxy, empty ones for
// direct; none for no answer, and for an answer that is malformed or larger
// than kMaxLookupAnswerBytes.
std::optional<ProxySettings> ParseLookupAnswer(std::string_view answer);

}  // namespace dravenor::net
