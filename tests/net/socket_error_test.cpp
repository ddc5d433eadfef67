/*
 * Pins the exact text built for a Windows socket error code, and that raising such an error throws
 * an exception with both the code and that text.
 */
#include <gtest/gtest.h>

#include "core/exception.h"
#include "socket/socket_error.h"

namespace dravenor::net {
namespace {

TEST(SocketError, MessagesFromTheTable) {
    EXPECT_EQ(SocketErrorMessage(10061), "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(SocketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(SocketErrorMessage(10004), "Socket Error # 10004\r\nInterrupted system call.");
    // The trailing space here and the missing full stop in the next text are part of the expected
    // messages.
    EXPECT_EQ(SocketErrorMessage(10035), "Socket Error # 10035\r\nOperation would block. ");
    EXPECT_EQ(SocketErrorMessage(10066), "Socket Error # 10066\r\nDirectory not empty");
    EXPECT_EQ(SocketErrorMessage(10047), "Socket Error # 10047\r\nAddress family not supported by protocol family.");
}

// A code without an entry, zero included, still gets the prefix and the line break, with nothing
// after them.
TEST(SocketError, UnlistedCodeHasEmptyText) {
    EXPECT_EQ(SocketErrorMessage(11002), "Socket Error # 11002\r\n");
    EXPECT_EQ(SocketErrorMessage(10067), "Socket Error # 10067\r\n");
    EXPECT_EQ(SocketErrorMessage(0), "Socket Error # 0\r\n");
}

TEST(SocketError, RaisedWithItsCode) {
    try {
        RaiseSocketError(10054);
    } catch (const core::SocketError& error) {
        EXPECT_EQ(error.Code(), 10054);
        EXPECT_EQ(error.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
}

}  // namespace
}  // namespace dravenor::net
