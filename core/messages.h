#pragma once
// Every English message that the download, platform and window layers raise, in one
// place: the user reads them in the error box, and peers of this program
// (scripts that read the box) know them word for word. The error box appends
// its own full stop (WithFullStop), so a text that ends in "." keeps one.
// The Chinese texts of the update pass live with the pass.
namespace dravenor::core::messages {

// HTTP client
inline constexpr char kConnectionClosedGracefully[] = "Connection Closed Gracefully.";
inline constexpr char kReadTimeout[] = "Read Timeout";
inline constexpr char kMaxLineLengthExceeded[] = "Max line length exceeded.";
inline constexpr char kUndefinedSituation[] = "Undefined situation";
inline constexpr char kInvalidChunkSize[] = "Invalid chunk size";
inline constexpr char kHeaderSectionTooLarge[] = "Header section too large.";
inline constexpr char kResponseBodyTooLarge[] = "Response body too large.";
// A URL the client cannot use: the URL or the port text follows.
inline constexpr char kInvalidUrlPrefix[] = "Invalid URL: ";
inline constexpr char kInvalidPortPrefix[] = "Invalid port: ";
inline constexpr char kUnsupportedSchemePrefix[] = "Unsupported URL scheme (only http:// and https://): ";
// HTTPS (the host name follows where a text ends in ": ")
inline constexpr char kTlsUnavailable[] = "HTTPS is not available in this build";
inline constexpr char kTlsNoCommonProtocol[] = "TLS handshake failed: the server offers neither TLS 1.2 nor TLS 1.3";
inline constexpr char kTlsHandshakeClosed[] = "TLS handshake failed: the server closed the connection";
inline constexpr char kTlsHandshakeFailedPrefix[] = "TLS handshake failed: system error ";  // then the code
inline constexpr char kTlsCertificateWrongNamePrefix[] = "The server's certificate is not for the host ";
inline constexpr char kTlsCertificateUntrusted[] =
    "The server's certificate does not chain to a root this computer trusts";
inline constexpr char kTlsCertificateExpired[] = "The server's certificate has expired or is not yet valid";
inline constexpr char kTlsCertificateInvalidPrefix[] = "The server's certificate is not valid: error ";
// The chain is held to the floor of the package's own certificates (authenticode/certificate_strength.h).
inline constexpr char kTlsCertificateWeakSignature[] =
    "The server's certificate chain is signed with a weak algorithm; RSA or ECDSA with SHA-256 or stronger is required";
inline constexpr char kTlsCertificateWeakKey[] =
    "The server's certificate chain holds a weak key; RSA of 2048 to 8192 bits or EC on P-256, P-384 or P-521 is "
    "required";
inline constexpr char kTlsCertificateNotPinned[] = "The server's certificate matches none of the pinned keys";
inline constexpr char kTlsPinsMalformed[] = "DRAVENOR_TLS_PINS is malformed";
inline constexpr char kTlsTruncated[] =
    "The connection was cut without the server's TLS close: the answer may be truncated";
inline constexpr char kTlsBrokenPrefix[] = "TLS error: system error ";  // then the code
// Proxies
// A proxy's 407 that no scheme served: the offered schemes, then "): ", then
// "<scheme>: <reason>" for each, joined by "; ".
inline constexpr char kProxySignInFailedPrefix[] =
    "The proxy asks for credentials and none of the schemes it offers served (offered: ";
inline constexpr char kProxyOfferedNoScheme[] = "none";
inline constexpr char kProxyNamedNoScheme[] = "the proxy named no scheme";
inline constexpr char kProxySchemeNotSupported[] = "not supported";
inline constexpr char kProxyNoStoredCredentialPrefix[] = "no credential ";  // then the target
inline constexpr char kProxyNoStoredCredentialSuffix[] = " in the Credential Manager";
inline constexpr char kProxyRefusedStoredCredential[] = "the proxy refused the stored credential";
inline constexpr char kProxyRefusedSignIn[] = "the proxy refused the sign-in";
inline constexpr char kProxyTooManyLegs[] = "the proxy still asked after three legs";
inline constexpr char kProxyChallengeMalformed[] = "the proxy's challenge is not valid base64";
inline constexpr char kProxyChallengeTooLarge[] = "the proxy's challenge is larger than 8192 characters";
inline constexpr char kProxyClosedBetweenLegs[] = "the proxy closed the connection between legs";
inline constexpr char kProxyHandshakeGaveNoToken[] = "the system's security package gave no token";
inline constexpr char kProxyNotTriedAfterPrefix[] = "not tried once ";  // then the scheme
inline constexpr char kProxyNotTriedAfterSuffix[] = " had begun";
inline constexpr char kProxySecurityPackageRefusedPrefix[] =
    "the system's security package refused it (error ";  // then the code and ")"
inline constexpr char kProxyCredentialStoreFailedPrefix[] =
    "the Credential Manager cannot be read (error ";  // then the code and ")"
inline constexpr char kProxySignInUnavailable[] = "not available in this build";
inline constexpr char kProxyRefusedTunnelPrefix[] = "The proxy refused the connection: ";  // then its status line
inline constexpr char kProxySentBytesEarly[] = "The proxy sent data before the TLS handshake";

// File save: the path follows "Cannot create file ".
inline constexpr char kCannotCreateFilePrefix[] = "Cannot create file ";
inline constexpr char kStreamWriteError[] = "Stream write error";
// Registry: the value's name follows, in single quotes.
inline constexpr char kRegistryGetDataFailedPrefix[] = "Failed to get data for '";
inline constexpr char kRegistryInvalidTypePrefix[] = "Invalid data type for '";
inline constexpr char kRegistrySetDataFailedPrefix[] = "Failed to set data for '";
// System errors: the system's own words, or this when it has none.
inline constexpr char kSystemErrorPrefix[] = "system error ";  // followed by the code
// Window layer (start-up): the system's reason follows.
inline constexpr char kCannotCreateWindowPrefix[] = "Cannot create ";  // then what, ": " and the reason
inline constexpr char kCannotRegisterWindowClass[] = "Cannot register a window class: ";
inline constexpr char kUnknownFailure[] = "Unknown failure";

}  // namespace dravenor::core::messages
