#pragma once
// What the system lends to a proxy sign-in: a security handshake of the
// logged-on account (SSPI's Negotiate or NTLM with the default credentials:
// the user's, or the machine account's for a task in session 0), and a
// user name and password stored for the proxy in the Credential Manager.
// Nothing is ever stored or asked for. Windows has both (secur32.dll is
// loaded only at the first handshake); other builds have neither.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "proxy/proxy_auth.h"

namespace dravenor::net {

// The system refused a step: `what()` says why, in English, for the error box.
class SignInRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One leg's output of a security handshake.
struct HandshakeStep {
    std::string token;      // bytes to send (base64 is the caller's); may be empty when complete
    bool complete = false;  // the system expects no further challenge
};

class SecurityHandshake {
public:
    virtual ~SecurityHandshake() = default;
    // The first call gets no challenge; each later one the proxy's token.
    // Throws SignInRefused.
    virtual HandshakeStep Next(std::string_view challengeToken) = 0;
};

struct StoredCredential {
    std::string user;      // UTF-8
    std::string password;  // UTF-8
};

struct SignInMeans {
    // Negotiate or NTLM toward "HTTP/<proxy host>"; throws SignInRefused.
    std::function<std::unique_ptr<SecurityHandshake>(AuthScheme scheme, const std::string& proxyHost)> handshake;
    // The generic credential of that target, none when it is not stored;
    // throws SignInRefused when the store cannot be read.
    std::function<std::optional<StoredCredential>(const std::string& target)> storedCredential;
};

// The system's own: the two below.
SignInMeans SystemSignInMeans();
std::unique_ptr<SecurityHandshake> StartSystemHandshake(AuthScheme scheme, const std::string& proxyHost);
std::optional<StoredCredential> ReadStoredCredential(const std::string& target);

}  // namespace dravenor::net
