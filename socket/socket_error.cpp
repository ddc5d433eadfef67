/*
 * Turns a Windows Sockets code into the text a user reads and into the exception that carries it.
 * A failing caller enters through RaiseSocketError, which has SocketErrorMessage build the
 * message, which in turn looks the text up in a constant table. Nothing here changes shared state,
 * so the calls need no order.
 */
#include "socket/socket_error.h"

#include <array>
#include <string_view>

#include "core/exception.h"

namespace dravenor::net {
namespace {

struct CodeText {
    int code;
    const char* text;
};

// The one table of socket error texts. Two entries differ from the rest on
// purpose: 10035 ends in a blank and 10066 has no full stop; users have seen
// these exact texts for years and scripts match them.
constexpr std::array kSocketErrorTexts{
    CodeText{10004, "Interrupted system call."},
    CodeText{10009, "Bad file number."},
    CodeText{10013, "Access denied."},
    CodeText{10014, "Bad address."},
    CodeText{10022, "Invalid argument."},
    CodeText{10024, "Too many open files."},
    CodeText{10035, "Operation would block. "},
    CodeText{10036, "Operation now in progress."},
    CodeText{10037, "Operation already in progress."},
    CodeText{10038, "Socket operation on non-socket."},
    CodeText{10039, "Destination address required."},
    CodeText{10040, "Message too long."},
    CodeText{10041, "Protocol wrong type for socket."},
    CodeText{10042, "Bad protocol option."},
    CodeText{10043, "Protocol not supported."},
    CodeText{10044, "Socket type not supported."},
    CodeText{10045, "Operation not supported on socket."},
    CodeText{10046, "Protocol family not supported."},
    CodeText{10047, "Address family not supported by protocol family."},
    CodeText{10048, "Address already in use."},
    CodeText{10049, "Cannot assign requested address."},
    CodeText{10050, "Network is down."},
    CodeText{10051, "Network is unreachable."},
    CodeText{10052, "Net dropped connection or reset."},
    CodeText{10053, "Software caused connection abort."},
    CodeText{10054, "Connection reset by peer."},
    CodeText{10055, "No buffer space available."},
    CodeText{10056, "Socket is already connected."},
    CodeText{10057, "Socket is not connected."},
    CodeText{10058, "Cannot send or receive after socket is closed."},
    CodeText{10059, "Too many references, cannot splice."},
    CodeText{10060, "Connection timed out."},
    CodeText{10061, "Connection refused."},
    CodeText{10062, "Too many levels of symbolic links."},
    CodeText{10063, "File name too long."},
    CodeText{10064, "Host is down."},
    CodeText{10065, "No route to host."},
    CodeText{10066, "Directory not empty"},
    CodeText{11001, "Host not found."},
};

}  // namespace

// Scans from the start and stops at the first match, so of two entries with one code only the
// earlier would be seen. The pointer refers to a string literal: it stays valid for the whole run
// and must not be freed.
const char* SocketErrorText(int code) noexcept {
    for (const CodeText& entry : kSocketErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    // Never null, as SocketErrorMessage appends the result without a check. Code 11002 has no
    // entry and ends here; its number still stands in the message.
    return "";
}

std::string SocketErrorMessage(int code) {
    return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

// The code is passed beside the message, so the number need not be parsed back out of the text.
void RaiseSocketError(int code) { throw core::SocketError(code, SocketErrorMessage(code)); }

}  // namespace dravenor::net
