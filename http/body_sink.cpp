#include "http/body_sink.h"

#include <algorithm>
#include <cstring>

#include "core/exception.h"
#include "core/messages.h"
#include "http/connection.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseTooLarge() { throw core::AnswerTooLarge(core::messages::kResponseBodyTooLarge); }

// The block of a kept body: no larger than the body can bring (its limit
// and the one receive block that shows it is too large), so a small file
// costs a small block.
std::size_t BlockFor(std::uint64_t limit) noexcept {
    constexpr std::size_t kLargest = BodySink::kWriteBlock + BodySink::kLargestReceive;
    if (limit >= kLargest) return kLargest;
    return static_cast<std::size_t>(limit) + Connection::kReceiveBlock;
}

}  // namespace

BodySink::BodySink(core::DownloadSink& file, std::uint64_t limit) noexcept
    : file_(&file), limit_(limit), capacity_(BlockFor(limit)) {}

BodySink::BodySink(std::uint64_t limit) noexcept : limit_(limit), capacity_(Connection::kReceiveBlock) {}

BodySink::~BodySink() {
    if (file_ != nullptr && handed_) file_->ReleaseBytes();
}

void BodySink::Start(std::optional<std::uint64_t> announcedLength) {
    if (announcedLength) {
        Announce(*announcedLength);
        // A body of announced length never needs more than itself.
        capacity_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, std::max<std::uint64_t>(*announcedLength, 1)));
    }
    if (file_ != nullptr) file_->Open(announcedLength);
}

void BodySink::Announce(std::uint64_t count) {
    if (count > limit_ - taken_) RaiseTooLarge();
}

char* BodySink::Room(std::size_t count) {
    if (filled_ >= kWriteBlock) {
        Flush();
    } else if (block_ && count > capacity_ - start_ - filled_) {
        // Less than a write's worth, behind a gap a chunk's framing left:
        // moved to the front, so that the receive still gets its full room.
        std::memmove(block_.get(), block_.get() + start_, filled_);
        start_ = 0;
    }
    if (!block_) block_.reset(new char[capacity_]);
    return block_.get() + start_ + filled_;
}

std::size_t BodySink::LargestRoom() const noexcept { return filled_ >= kWriteBlock ? capacity_ : capacity_ - filled_; }

void BodySink::Received(std::size_t count) {
    // Room was made for at most one block past the limit; that block is
    // where a body of unknown length shows it is too large, and none of it
    // reaches the download sink.
    Take(count);
    if (file_ != nullptr) filled_ += count;
}

void BodySink::ReceivedInPlace(const char* bytes, std::size_t count) {
    Take(count);
    if (file_ == nullptr) return;
    char* const end = block_.get() + start_ + filled_;
    const std::size_t gap = static_cast<std::size_t>(bytes - end);
    if (gap > 0 && filled_ <= count) {
        std::memmove(end - filled_ + gap, end - filled_, filled_);
        start_ += gap;
    } else if (gap > 0) {
        std::memmove(end, bytes, count);
    }
    filled_ += count;
}

void BodySink::Append(const char* bytes, std::size_t count) {
    if (file_ == nullptr) return Take(count);
    if (count > limit_ - taken_) RaiseTooLarge();
    while (count > 0) {
        const std::size_t piece = std::min(count, LargestRoom());
        std::memcpy(Room(piece), bytes, piece);
        Received(piece);
        bytes += piece;
        count -= piece;
    }
}

void BodySink::CountFraming(std::size_t count) {
    if (count > limit_ - framing_) RaiseTooLarge();
    framing_ += count;
}

void BodySink::Finish() { Flush(); }

void BodySink::Take(std::uint64_t count) {
    if (count > limit_ - taken_) RaiseTooLarge();
    taken_ += count;
}

void BodySink::Flush() {
    if (file_ != nullptr && filled_ > 0) {
        file_->Write(block_.get() + start_, filled_);
        // The sink may go on reading these bytes until its next call: the
        // next receives go to the other block, which it no longer reads.
        std::swap(block_, handed_);
    }
    start_ = 0;
    filled_ = 0;
}

}  // namespace dravenor::net
