// What both socket backends share: reading the resolver's answer.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include "net/socket.h"

namespace dravenor::net {

// Walks the list in the resolver's order and stops at the first AF_INET entry, turning its network
// byte order into host order; without one, the caller's address stays untouched.
bool FirstIpv4(const addrinfo* entries, Ipv4Address& address) noexcept {
    for (const addrinfo* entry = entries; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
            return true;
        }
    }
    return false;
}

}  // namespace dravenor::net
