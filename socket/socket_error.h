#pragma once
// Every system failure of the socket layer is reported as a Windows Sockets
// code (on POSIX the errno or resolver result is mapped onto one) with the
// message "Socket Error # <code>\r\n<text>" that the user reads.
#include <string>

namespace dravenor::net {

// The text for a Windows Sockets code; empty for a code we have no text for.
const char* SocketErrorText(int code) noexcept;

// "Socket Error # %d\r\n%s".
std::string SocketErrorMessage(int code);

// Throws SocketError for the code.
[[noreturn]] void RaiseSocketError(int code);

// Windows Sockets codes the client itself reasons about.
inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

}  // namespace dravenor::net
