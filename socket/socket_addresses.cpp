// What both socket backends share: the address forms, the dotted IPv4 text,
// reading the resolver's answer and giving it back, and the send's wait.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include "socket/socket.h"

#include <charconv>

#include "core/exception.h"
#include "core/messages.h"

namespace dravenor::net {

std::optional<Ipv4Address> ParseDottedIpv4(std::string_view text) noexcept {
    Ipv4Address value = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        unsigned number = 0;
        const auto [stop, error] = std::from_chars(at, end, number);
        if (error != std::errc() || stop - at > 3 || number > 255) return std::nullopt;
        at = stop;
        value = value << 8 | number;
    }
    if (at != end) return std::nullopt;
    return value;
}

sockaddr_in SocketAddressOf(Ipv4Address address, std::uint16_t port) noexcept {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(address);
    return socketAddress;
}

std::optional<Ipv4Address> FirstIpv4(const addrinfo* entries) noexcept {
    for (const addrinfo* entry = entries; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            return ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        }
    }
    return std::nullopt;
}

void CloseAddressList(addrinfo* list) noexcept { ::freeaddrinfo(list); }

void Socket::WaitToSend(int timeoutMilliseconds, const core::Cancellation& cancel) {
    switch (Wait(SocketCondition::kWritable, timeoutMilliseconds, cancel)) {
    case WaitResult::kReady:
        return;
    case WaitResult::kStopped:
        throw core::UpdateCancelled();
    case WaitResult::kTimedOut:
        throw core::ReadTimeout(core::messages::kReadTimeout);
    }
}

}  // namespace dravenor::net
