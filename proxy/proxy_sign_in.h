#pragma once
// One request's sign-in to the proxy the system's settings named, leg by
// leg: each 407 of that proxy gives the Proxy-Authorization value of the
// next try. The first 407 decides the scheme: Negotiate, then NTLM (SSPI
// with the account's default credentials), then Basic with the user name and
// password stored for this proxy in the Credential Manager; a scheme the
// system cannot serve gives way to the next. A handshake of Negotiate or NTLM
// is bound to its connection: once its first token went out, a lost
// connection fails the sign-in (never a new connection). At most three legs;
// a 407 after them, after Basic's one, or after a handshake the system
// called complete fails too. Every failure is one NetworkError whose text
// names the schemes the proxy offered and why none served (at most eight
// names of at most 40 characters each: the proxy chooses them).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/proxy_auth.h"
#include "proxy/sign_in_means.h"

namespace dravenor::net {

class ProxySignIn {
public:
    static constexpr int kMaxLegs = 3;

    ProxySignIn(std::string proxyHost, std::uint16_t proxyPort, SignInMeans means = SystemSignInMeans());
    ~ProxySignIn();
    ProxySignIn(const ProxySignIn&) = delete;
    ProxySignIn& operator=(const ProxySignIn&) = delete;

    // The proxy answered 407 with these Proxy-Authenticate values (every
    // such field of the answer): the value of the next leg's
    // Proxy-Authorization header. Throws core::NetworkError.
    std::string NextAuthorization(const std::vector<std::string_view>& challengeFields);
    // Whether the next leg must travel over the connection of the last one.
    bool BoundToConnection() const noexcept { return legs_ > 1 && chosen_ != AuthScheme::kBasic; }
    // The failure of a connection lost between legs.
    [[noreturn]] void FailClosedBetweenLegs();

private:
    std::string Begin(const std::vector<ProxyChallenge>& challenges);
    std::string Continue(const std::vector<ProxyChallenge>& challenges);
    std::string StartScheme(AuthScheme scheme);
    std::string Authorization(const HandshakeStep& step);
    void Explain(std::string_view scheme, std::string reason);
    [[noreturn]] void Fail(std::string reason);
    [[noreturn]] void FailAll();

    std::string proxyHost_;
    std::uint16_t proxyPort_;
    SignInMeans means_;
    std::vector<std::string> offered_;
    std::vector<std::pair<std::string, std::string>> reasons_;  // scheme as offered, why it did not serve
    AuthScheme chosen_ = AuthScheme::kBasic;
    std::unique_ptr<SecurityHandshake> handshake_;
    bool complete_ = false;
    int legs_ = 0;
};

}  // namespace dravenor::net
