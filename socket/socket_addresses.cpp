// What both socket backends share: the address forms, the dotted IPv4 text,
// reading the resolver's answer and giving it back, and the send of a whole buffer.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include "socket/socket.h"

#include <algorithm>
#include <charconv>
#include <chrono>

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

void Socket::SendAll(const void* data, std::size_t size, int timeoutMilliseconds, const core::Cancellation& cancel) {
    using Clock = std::chrono::steady_clock;
    const char* next = static_cast<const char*>(data);
    // A system may find room for some bytes and yet refuse a larger piece
    // whole (Wine: writable by select, "would block" for the send), so a
    // piece refused after a wait is halved until one fits; the wait would
    // otherwise end at once, again and again.
    std::size_t piece = size;
    Clock::time_point lastProgress = Clock::now();
    while (size > 0) {
        if (const std::optional<std::size_t> sent = TrySend(next, std::min(piece, size))) {
            next += *sent;
            size -= *sent;
            piece = size;
            lastProgress = Clock::now();
            continue;
        }
        // The time limit counts from the last bytes the peer took.
        int wait = -1;
        if (timeoutMilliseconds >= 0) {
            const auto giveUpAt = lastProgress + std::chrono::milliseconds(timeoutMilliseconds);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Clock::now()).count();
            if (left <= 0) throw core::ReadTimeout(core::messages::kReadTimeout);
            wait = static_cast<int>(left);
        }
        switch (Wait(SocketCondition::kWritable, wait, cancel)) {
        case WaitResult::kReady:
            piece = std::max<std::size_t>(std::min(piece, size) / 2, 1);
            break;
        case WaitResult::kStopped:
            throw core::UpdateCancelled();
        case WaitResult::kTimedOut:
            break;  // the limit's check above decides
        }
    }
}

}  // namespace dravenor::net
