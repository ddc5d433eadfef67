// Builds other than Windows have no system TLS of ours: an https URL fails
// clearly instead of going out as plain HTTP.
#include "core/exception.h"
#include "core/messages.h"
#include "tls/tls_session.h"

namespace dravenor::net {

std::unique_ptr<TlsSession> TlsSession::Start(ByteStream&, const std::string&, const TlsPolicy&) {
    throw core::NetworkError(core::messages::kTlsUnavailable);
}

}  // namespace dravenor::net
