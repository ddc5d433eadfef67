// The body sink's blocks, driven as the chunked reader drives them: receives
// into Room, the data before the first framing with Received, the data after
// each framing with ReceivedInPlace. Whatever the chunks' and receives' sizes,
// the download sink gets exactly the data, in writes of at least a write's
// worth but for the last, a write's worth goes out before the next receive,
// no receive is ever offered less than a full receive's room, and no byte
// given to the sink changes before the sink's next call (it reads them then).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/body_sink.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

using net::BodySink;

// A chunked wire: each chunk's data preceded by `framing` bytes of framing,
// cut into receives of `receive` bytes.
struct ChunkedWire {
    const char* name;
    std::size_t chunk;
    std::size_t framing;
    std::size_t receive;
    std::size_t total;  // data bytes in all
};

void PrintTo(const ChunkedWire& c, std::ostream* out) { *out << c.name; }

class BodySinkBlockTest : public testing::TestWithParam<ChunkedWire> {};

TEST_P(BodySinkBlockTest, WritesTheDataExactlyInLargeWritesWithFullReceives) {
    const ChunkedWire& c = GetParam();
    // The wire, and for each of its bytes whether it is data.
    std::string wire;
    std::vector<bool> isData;
    std::string data;
    for (std::size_t done = 0; done < c.total;) {
        wire.append(c.framing, '#');
        isData.insert(isData.end(), c.framing, false);
        const std::size_t size = std::min(c.chunk, c.total - done);
        for (std::size_t i = 0; i < size; ++i) {
            const char byte = static_cast<char>(((done + i) * 131 + (done + i) / 997) & 0xFF);
            wire += byte;
            data += byte;
        }
        isData.insert(isData.end(), size, true);
        done += size;
    }

    MemorySink file;
    auto sink = std::make_unique<BodySink>(file, ~std::uint64_t{0});
    sink->Start(std::nullopt);
    std::size_t committed = 0;
    for (std::size_t at = 0; at < wire.size();) {
        ASSERT_GE(sink->LargestRoom(), BodySink::kLargestReceive) << "receive at wire byte " << at;
        const std::size_t got = std::min({c.receive, BodySink::kLargestReceive, wire.size() - at});
        char* const room = sink->Room(got);
        // A write's worth went to the file before this receive, as in a
        // plain receive-write loop.
        ASSERT_LT(committed - file.handed, BodySink::kWriteBlock) << "receive at wire byte " << at;
        std::memcpy(room, wire.data() + at, got);
        // Runs of data in this receive: the first at its start with Received,
        // the others behind framing with ReceivedInPlace.
        bool first = true;
        for (std::size_t i = 0; i < got;) {
            const bool run = isData[at + i];
            std::size_t end = i;
            while (end < got && isData[at + end] == run) ++end;
            if (run && first && i == 0) {
                sink->Received(end - i);
            } else if (run) {
                sink->ReceivedInPlace(room + i, end - i);
            }
            if (run) committed += end - i;
            first = false;
            i = end;
        }
        at += got;
    }
    sink->Finish();
    // The file reads a write's bytes only at its next call, and the last
    // ones when the body sink lets go of its blocks.
    sink.reset();

    EXPECT_TRUE(file.body == data) << file.body.size() << " bytes of " << data.size();
    ASSERT_FALSE(file.writes.empty());
    for (std::size_t i = 0; i + 1 < file.writes.size(); ++i) {
        EXPECT_GE(file.writes[i], BodySink::kWriteBlock) << "write " << i;
        EXPECT_LE(file.writes[i], BodySink::kWriteBlock + BodySink::kLargestReceive) << "write " << i;
    }
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Chunks, BodySinkBlockTest,
                         testing::Values(
                             // As a server that writes 1 MiB chunks sends them: every receive
                             // crosses one chunk end, at a place that moves from receive to receive.
                             ChunkedWire{"MebibyteChunksInMebibyteReceives", kMiB, 10, kMiB, 5 * kMiB},
                             // A chunk end just after a receive's start, and just before its end:
                             // little before the gap, then little after it.
                             ChunkedWire{"ChunkEndsNearTheReceivesEnds", kMiB - 1000, 8, kMiB, 6 * kMiB},
                             ChunkedWire{"ChunkEndsJustPastTheReceivesStart", kMiB + 1000, 8, kMiB, 6 * kMiB},
                             // Many chunks in each receive.
                             ChunkedWire{"SmallChunksInMebibyteReceives", 16384, 7, kMiB, 5 * kMiB + 123},
                             ChunkedWire{"TinyChunks", 3, 5, kMiB, 700000},
                             // Receives smaller than a write's worth, as from a slow server.
                             ChunkedWire{"SmallReceives", 100000, 9, 1460, 2 * kMiB}),
                         [](const testing::TestParamInfo<ChunkedWire>& param) { return param.param.name; });

}  // namespace
}  // namespace dravenor::test
