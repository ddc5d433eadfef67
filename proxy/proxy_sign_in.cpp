/*
 * Carries one proxy sign-in through its 407 answers and hands back the header value for each next
 * try. The first call goes to Begin, which settles on the first usable scheme that can produce a
 * value; later calls go to Continue, which feeds the proxy's token to the same handshake. legs_
 * tells the two apart, while chosen_, complete_ and handshake_ carry the state between them.
 * Reasons why schemes did not serve gather in reasons_, and FailAll turns them into one
 * NetworkError. One object serves one sign-in, called in the order of the proxy's answers.
 */
#include "proxy/proxy_sign_in.h"

#include "core/exception.h"
#include "core/messages.h"
#include "core/text_rules.h"

namespace dravenor::net {
namespace {

namespace messages = core::messages;

// The failure text names at most this many schemes: a hostile proxy may
// offer hundreds within the head's limits.
constexpr std::size_t kMaxSchemesShown = 8;
// And each name at most this long: a scheme name may fill a whole header line.
constexpr std::size_t kMaxSchemeNameShown = 40;

std::string Shown(std::string_view scheme) {
    if (scheme.size() <= kMaxSchemeNameShown) return std::string(scheme);
    return std::string(scheme.substr(0, kMaxSchemeNameShown)) + "...";
}

}  // namespace

ProxySignIn::ProxySignIn(std::string proxyHost, std::uint16_t proxyPort, SignInMeans means)
    : proxyHost_(std::move(proxyHost)), proxyPort_(proxyPort), means_(std::move(means)) {}

ProxySignIn::~ProxySignIn() = default;

std::string ProxySignIn::NextAuthorization(const std::vector<std::string_view>& challengeFields) {
    const std::vector<ProxyChallenge> challenges = ParseProxyChallenges(challengeFields);
    return legs_ == 0 ? Begin(challenges) : Continue(challenges);
}

std::string ProxySignIn::Begin(const std::vector<ProxyChallenge>& challenges) {
    offered_ = OfferedSchemeNames(challenges);
    for (const std::string& name : offered_) {
        // Each name is tested by itself, so the unsupported ones get their reason even when
        // another scheme serves.
        const std::vector<ProxyChallenge> one{{name, {}}};
        if (UsableSchemes(one).empty()) Explain(name, messages::kProxySchemeNotSupported);
    }
    for (const AuthScheme scheme : UsableSchemes(challenges)) {
        try {
            std::string authorization = StartScheme(scheme);
            chosen_ = scheme;
            // Moves only once a value exists; a scheme refused at its start leaves it at 0 and the
            // loop goes on to the next.
            legs_ = 1;
            return authorization;
        } catch (const SignInRefused& refused) {
            Explain(ChallengeFor(challenges, scheme)->scheme, refused.what());
        }
    }
    FailAll();
}

std::string ProxySignIn::StartScheme(AuthScheme scheme) {
    if (scheme == AuthScheme::kBasic) {
        const std::string target = StoredCredentialTarget(proxyHost_, proxyPort_);
        const std::optional<StoredCredential> stored = means_.storedCredential(target);
        if (!stored) {
            throw SignInRefused(messages::kProxyNoStoredCredentialPrefix + target +
                                messages::kProxyNoStoredCredentialSuffix);
        }
        return BasicAuthorization(stored->user, stored->password);
    }
    handshake_ = means_.handshake(scheme, proxyHost_);
    complete_ = false;
    // Set before Authorization, which builds the header value from chosen_; Begin sets it only
    // after the return.
    chosen_ = scheme;
    return Authorization(handshake_->Next({}));
}

std::string ProxySignIn::Authorization(const HandshakeStep& step) {
    // Kept for Continue, where a further 407 after a complete step counts as a refusal.
    complete_ = step.complete;
    if (step.token.empty()) throw SignInRefused(messages::kProxyHandshakeGaveNoToken);
    return std::string(SchemeName(chosen_)) + " " + EncodeBase64(step.token);
}

std::string ProxySignIn::Continue(const std::vector<ProxyChallenge>& challenges) {
    // Basic has a single value to give, so a second 407 means the stored one was refused.
    if (chosen_ == AuthScheme::kBasic) Fail(messages::kProxyRefusedStoredCredential);
    // legs_ is 1 after Begin and grows by one with each value from here, so a fourth 407 finds 3
    // and fails.
    if (legs_ >= kMaxLegs) Fail(messages::kProxyTooManyLegs);
    // A handshake the system called complete, or a proxy that starts the
    // scheme over with a bare challenge, is a refusal.
    const ProxyChallenge* challenge = ChallengeFor(challenges, chosen_);
    if (complete_ || challenge == nullptr || challenge->rest.empty()) Fail(messages::kProxyRefusedSignIn);
    // Checked on the encoded text, before any memory goes into decoding it.
    if (challenge->rest.size() > kMaxChallengeTokenChars) Fail(messages::kProxyChallengeTooLarge);
    const std::optional<std::string> token = DecodeBase64(challenge->rest);
    if (!token || token->empty()) Fail(messages::kProxyChallengeMalformed);
    try {
        std::string authorization = Authorization(handshake_->Next(*token));
        ++legs_;
        return authorization;
    } catch (const SignInRefused& refused) {
        Fail(refused.what());
    }
}

void ProxySignIn::FailClosedBetweenLegs() { Fail(messages::kProxyClosedBetweenLegs); }

void ProxySignIn::Explain(std::string_view scheme, std::string reason) {
    // The first reason for a scheme stays; Fail relies on this when it explains in two passes.
    for (const auto& known : reasons_) {
        if (core::EqualsIgnoringCase(known.first, scheme)) return;
    }
    reasons_.emplace_back(std::string(scheme), std::move(reason));
}

void ProxySignIn::Fail(std::string reason) {
    const std::string chosen(SchemeName(chosen_));
    for (const std::string& name : offered_) {
        if (core::EqualsIgnoringCase(name, chosen)) Explain(name, reason);
    }
    // Say Negotiate failed in Begin and the proxy then refused NTLM: Negotiate keeps its earlier
    // reason, NTLM has just got its own, and an offered Basic is noted here as not tried.
    for (const std::string& name : offered_) {
        Explain(name, messages::kProxyNotTriedAfterPrefix + chosen + messages::kProxyNotTriedAfterSuffix);
    }
    FailAll();
}

void ProxySignIn::FailAll() {
    std::string text = messages::kProxySignInFailedPrefix;
    if (offered_.empty()) {
        text.append(messages::kProxyOfferedNoScheme).append("): ").append(messages::kProxyNamedNoScheme);
        throw core::NetworkError(text);
    }
    for (std::size_t i = 0; i < offered_.size() && i < kMaxSchemesShown; ++i) {
        text.append(i == 0 ? "" : ", ").append(Shown(offered_[i]));
    }
    // Ten offered names show eight and " and 2 more"; the reasons below stop at the same eight.
    if (offered_.size() > kMaxSchemesShown) {
        text.append(" and ").append(std::to_string(offered_.size() - kMaxSchemesShown)).append(" more");
    }
    text.append("): ");
    // Reasons in the order the proxy offered the schemes.
    bool first = true;
    for (std::size_t i = 0; i < offered_.size() && i < kMaxSchemesShown; ++i) {
        for (const auto& [scheme, reason] : reasons_) {
            if (!core::EqualsIgnoringCase(scheme, offered_[i])) continue;
            text.append(first ? "" : "; ").append(Shown(scheme)).append(": ").append(reason);
            first = false;
        }
    }
    throw core::NetworkError(text);
}

}  // namespace dravenor::net
