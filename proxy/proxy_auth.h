#pragma once
// The pure rules of signing in to a proxy that answered 407: its
// Proxy-Authenticate challenges read from every such field (several
// challenges per field, several fields), the schemes this program uses in
// its order of preference (Negotiate, NTLM, Basic), the tokens in base64,
// and the texts of the header we send. No system calls: every rule is
// tested byte by byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravenor::net {

enum class AuthScheme { kNegotiate, kNtlm, kBasic };

// One challenge: its scheme as sent, and what follows it (a token68 such as
// an NTLM challenge, or the auth-params such as realm="x"), blanks trimmed.
struct ProxyChallenge {
    std::string scheme;
    std::string rest;
};

// The challenges of the fields' values, in the order sent. Commas separate
// challenges and also the auth-params of one challenge: an element of the
// form name=value belongs to the challenge before it. Commas inside a
// quoted string separate nothing. Empty elements are skipped.
std::vector<ProxyChallenge> ParseProxyChallenges(const std::vector<std::string_view>& fieldValues);

// The schemes this program uses among the challenges, best first, each once.
std::vector<AuthScheme> UsableSchemes(const std::vector<ProxyChallenge>& challenges);

// "Negotiate", "NTLM", "Basic": the names we send.
std::string_view SchemeName(AuthScheme scheme) noexcept;

// The scheme names as the proxy sent them, each once (letter case ignored),
// in its order.
std::vector<std::string> OfferedSchemeNames(const std::vector<ProxyChallenge>& challenges);

// The first challenge of the scheme (letter case ignored), if any.
const ProxyChallenge* ChallengeFor(const std::vector<ProxyChallenge>& challenges, AuthScheme scheme) noexcept;

// The largest token a proxy's challenge may carry, in base64 characters:
// an NTLM challenge or a Negotiate answer is a few hundred bytes.
inline constexpr std::size_t kMaxChallengeTokenChars = 8192;

// Standard base64 with "=" padding.
std::string EncodeBase64(std::string_view bytes);
// Strict base64: the alphabet of EncodeBase64, a length that is a multiple
// of four, padding only at the end; anything else gives no value.
std::optional<std::string> DecodeBase64(std::string_view text);

// The Credential Manager's generic credential that holds a Basic user name
// and password for the proxy: "DravenorUpdate:<host>:<port>".
std::string StoredCredentialTarget(std::string_view proxyHost, std::uint16_t proxyPort);

// "Basic " and base64 of "user:password" (UTF-8).
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace dravenor::net
