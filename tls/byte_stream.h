#pragma once
// The bytes under a TLS session: what the connection's socket does, with the
// connection's waits and limits (read timeout, slow-transfer rule, cancel).
#include <cstddef>
#include <string_view>

namespace dravenor::net {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Hands every byte to the system or throws.
    virtual void SendAll(std::string_view bytes) = 0;
    // Up to `size` bytes, waiting within the lower layer's limits when none
    // are there; 0 when the peer closed.
    virtual std::size_t ReceiveSome(char* room, std::size_t size) = 0;
};

}  // namespace dravenor::net
