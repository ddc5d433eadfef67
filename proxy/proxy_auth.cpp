/*
 * Reads what a proxy offers for signing in and builds the texts used to answer it.
 * ParseProxyChallenges splits the header values into challenges; UsableSchemes and ChallengeFor
 * then search that list, matching names through SchemeOf, so a scheme outside the enum is kept in
 * the list but never chosen. The base64 pair converts between bytes and header text, and
 * BasicAuthorization uses the encoder. Nothing is stored between calls.
 */
#include "proxy/proxy_auth.h"

#include <array>

#include "core/text_rules.h"

namespace dravenor::net {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The token characters of HTTP (tchar): what a scheme or a parameter name is made of.
bool IsTokenChar(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// The value split at the commas that stand outside a quoted string.
std::vector<std::string_view> ListElements(std::string_view value) {
    // The elements are views into the value, so they last only as long as its text. A quote that
    // is never closed makes the rest of the value one element.
    std::vector<std::string_view> elements;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Backslashes escape only inside quotes. One at the very end moves the index past the
        // size, which just ends the loop.
        if (quoted && c == '\\') {
            ++i;  // the escaped character, a quote or a comma included
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            elements.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    elements.push_back(value.substr(start));
    return elements;
}

std::optional<AuthScheme> SchemeOf(std::string_view name) noexcept {
    if (core::EqualsIgnoringCase(name, "Negotiate")) return AuthScheme::kNegotiate;
    if (core::EqualsIgnoringCase(name, "NTLM")) return AuthScheme::kNtlm;
    if (core::EqualsIgnoringCase(name, "Basic")) return AuthScheme::kBasic;
    return std::nullopt;
}

int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// For Basic realm="a,b", charset="UTF-8", NTLM the elements are three: the first opens Basic, the
// second is added to its rest, and the third opens NTLM with an empty rest.
std::vector<ProxyChallenge> ParseProxyChallenges(const std::vector<std::string_view>& fieldValues) {
    std::vector<ProxyChallenge> challenges;
    for (const std::string_view value : fieldValues) {
        for (const std::string_view raw : ListElements(value)) {
            const std::string_view element = core::TrimBlanks(raw);
            std::size_t end = 0;
            while (end < element.size() && IsTokenChar(element[end])) ++end;
            if (end == 0) continue;  // empty, or no token to begin with
            std::size_t after = end;
            while (after < element.size() && IsBlank(element[after])) ++after;
            // Blanks before the equals sign are allowed, so this looks at the first character
            // after them. In "Negotiate abc==" that character is the a, so the padding of a token
            // does not turn the element into a parameter. A parameter with no challenge before it
            // is dropped.
            if (after < element.size() && element[after] == '=') {
                // name=value: one more parameter of the challenge before it.
                if (challenges.empty()) continue;
                std::string& rest = challenges.back().rest;
                // The comma that the split took away is put back, so the rest reads as a parameter
                // list again.
                if (!rest.empty()) rest += ", ";
                rest += element;
                continue;
            }
            // A scheme must be followed by a blank or the end: "Basic:x" is skipped, not taken as
            // Basic.
            if (after == end && after < element.size()) continue;  // the scheme runs into a character of no token
            challenges.push_back({std::string(element.substr(0, end)), std::string(element.substr(after))});
        }
    }
    return challenges;
}

std::vector<AuthScheme> UsableSchemes(const std::vector<ProxyChallenge>& challenges) {
    std::vector<AuthScheme> usable;
    // The loop runs over the schemes, not the challenges, so the order here is the preference and
    // a scheme offered twice appears once.
    for (const AuthScheme scheme : {AuthScheme::kNegotiate, AuthScheme::kNtlm, AuthScheme::kBasic}) {
        if (ChallengeFor(challenges, scheme) != nullptr) usable.push_back(scheme);
    }
    return usable;
}

std::string_view SchemeName(AuthScheme scheme) noexcept {
    switch (scheme) {
    case AuthScheme::kNegotiate:
        return "Negotiate";
    case AuthScheme::kNtlm:
        return "NTLM";
    case AuthScheme::kBasic:
        return "Basic";
    }
    // Reached only by a value outside the enum.
    return "";
}

std::vector<std::string> OfferedSchemeNames(const std::vector<ProxyChallenge>& challenges) {
    std::vector<std::string> names;
    for (const ProxyChallenge& challenge : challenges) {
        bool known = false;
        for (const std::string& name : names) known = known || core::EqualsIgnoringCase(name, challenge.scheme);
        if (!known) names.push_back(challenge.scheme);
    }
    return names;
}

const ProxyChallenge* ChallengeFor(const std::vector<ProxyChallenge>& challenges, AuthScheme scheme) noexcept {
    for (const ProxyChallenge& challenge : challenges) {
        // An unknown name gives an empty optional, which equals no scheme. The pointer leads into
        // the caller's vector and holds only while that vector is unchanged.
        if (SchemeOf(challenge.scheme) == scheme) return &challenge;
    }
    return nullptr;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Bytes go through unsigned char so that one from 0x80 up does not spread sign bits over
        // the group. "Ma" makes 0x4D6100, whose six-bit parts 19, 22 and 4 give "TWE" and then one
        // "=".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kBase64Alphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Empty text passes and decodes to an empty string, which is not the same as none.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> values{};
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group, so a group has at
            // least two digits and yields at least one byte.
            if (c == '=' && last && k >= 2) {
                ++padding;
                values[k] = 0;
                continue;
            }
            // A digit after padding, or padding anywhere else, is no base64.
            if (padding > 0) return std::nullopt;
            values[k] = Base64Value(c);
            if (values[k] < 0) return std::nullopt;
        }
        const std::uint32_t group =
            (static_cast<std::uint32_t>(values[0]) << 18) | (static_cast<std::uint32_t>(values[1]) << 12) |
            (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
        bytes += static_cast<char>((group >> 16) & 0xFF);
        // Each padding character takes one byte away: "TWE=" has one, so the group gives two
        // bytes, "Ma".
        if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::string StoredCredentialTarget(std::string_view proxyHost, std::uint16_t proxyPort) {
    // The host goes in as given, so another spelling or letter case makes another name.
    return "DravenorUpdate:" + std::string(proxyHost) + ":" + std::to_string(proxyPort);
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
    // The colon stays even when the password is empty: user "u" alone encodes "u:" and gives
    // "Basic dTo=".
    return "Basic " + EncodeBase64(std::string(user) + ":" + std::string(password));
}

}  // namespace dravenor::net
