// Builds without Windows have no account to sign in with and no credential store.
#include "core/messages.h"
#include "proxy/sign_in_means.h"

namespace dravenor::net {

std::unique_ptr<SecurityHandshake> StartSystemHandshake(AuthScheme, const std::string&) {
    throw SignInRefused(core::messages::kProxySignInUnavailable);
}

std::optional<StoredCredential> ReadStoredCredential(const std::string&) { return std::nullopt; }

}  // namespace dravenor::net
