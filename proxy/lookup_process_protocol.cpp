/*
 * Carries a lookup request to another process as one line of words and its result back as a few
 * lines of text. Each direction has a writer and a reader that must change together:
 * LookupArguments with ParseLookupArguments, LookupAnswer with ParseLookupAnswer. The readers
 * accept only the exact form and give none for anything else, so a caller never gets a half-filled
 * request.
 */
#include "proxy/lookup_process_protocol.h"

#include <charconv>
#include <vector>

namespace dravenor::net {
namespace {

constexpr std::string_view kNone = "-";
constexpr std::string_view kDirect = "DIRECT\n";
constexpr std::string_view kProxy = "PROXY\n";
// Far more than any timeout the program sets; keeps the number in an int.
constexpr int kMaxTimeoutMilliseconds = 86'400'000;

std::string Hex(std::string_view text) {
    if (text.empty()) return std::string(kNone);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        // Without the unsigned step a byte from 0x80 up could be negative, and the shift would
        // index before the digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex == kNone) return std::string();
    // An empty word is refused because an empty text is written as "-"; an odd length would leave
    // half a byte and read past the end.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // The bound includes the size itself, so a trailing space yields a last empty word: "a " gives
    // "a" and "". Doubled spaces also give empty words, so the caller's count of five catches
    // both.
    while (at <= text.size()) {
        const std::size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return words;
}

}  // namespace

std::string LookupArguments(const LookupRequest& request) {
    return std::string(kLookupProcessSwitch) + " " + std::to_string(request.timeoutMilliseconds) + " " +
           (request.autoDetect ? "1" : "0") + " " + Hex(request.targetUrl) + " " + Hex(request.scriptUrl);
}

std::optional<LookupRequest> ParseLookupArguments(std::string_view arguments) {
    const std::vector<std::string_view> words = Words(arguments);
    if (words.size() != 5 || words[0] != kLookupProcessSwitch) return std::nullopt;
    LookupRequest request;
    const std::string_view timeout = words[1];
    const auto [stop, error] =
        std::from_chars(timeout.data(), timeout.data() + timeout.size(), request.timeoutMilliseconds);
    // The number must fill its word: for "30x" the conversion succeeds with 30 but stops at the x,
    // so it is refused.
    if (timeout.empty() || error != std::errc() || stop != timeout.data() + timeout.size() ||
        request.timeoutMilliseconds < 0 || request.timeoutMilliseconds > kMaxTimeoutMilliseconds) {
        return std::nullopt;
    }
    if (words[2] != "0" && words[2] != "1") return std::nullopt;
    request.autoDetect = words[2] == "1";
    std::optional<std::string> target = FromHex(words[3]), script = FromHex(words[4]);
    // A target is required, while an empty script is a valid "no script"; only a script word that
    // fails to decode is refused.
    if (!target || target->empty() || !script) return std::nullopt;
    request.targetUrl = std::move(*target);
    request.scriptUrl = std::move(*script);
    return request;
}

std::string LookupAnswer(const std::optional<ProxySettings>& named, bool direct) {
    if (named) return std::string(kProxy) + named->proxyList + "\n" + named->bypassList + "\n";
    return direct ? std::string(kDirect) : std::string();
}

std::optional<ProxySettings> ParseLookupAnswer(std::string_view answer) {
    if (answer.size() > kMaxLookupAnswerBytes) return std::nullopt;
    // Direct is a value with empty lists, which callers must keep apart from none.
    if (answer == kDirect) return ProxySettings{};
    if (!answer.starts_with(kProxy)) return std::nullopt;
    answer.remove_prefix(kProxy.size());
    const std::size_t listEnd = answer.find('\n');
    if (listEnd == std::string_view::npos) return std::nullopt;
    const std::string_view bypass = answer.substr(listEnd + 1);
    // The bypass line must hold the text's only remaining newline, at its very end.
    // "PROXY\np:8080\n\n" gives the list "p:8080" and an empty bypass; a third line or a missing
    // last newline gives none.
    if (bypass.empty() || bypass.find('\n') != bypass.size() - 1) return std::nullopt;
    return ProxySettings{std::string(answer.substr(0, listEnd)), std::string(bypass.substr(0, bypass.size() - 1))};
}

}  // namespace dravenor::net
