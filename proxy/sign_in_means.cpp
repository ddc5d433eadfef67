/*
 * Ties both sign-in means to the system's own functions.
 */
#include "proxy/sign_in_means.h"

namespace dravenor::net {

SignInMeans SystemSignInMeans() { return SignInMeans{StartSystemHandshake, ReadStoredCredential}; }

}  // namespace dravenor::net
