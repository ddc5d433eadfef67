#include "net/body_sink.h"

#include <algorithm>
#include <limits>

#include "core/exception.h"
#include "core/messages.h"
#include "net/connection.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseTooLarge() { throw core::AnswerTooLarge(core::messages::kResponseBodyTooLarge); }

}  // namespace

void BodySink::Announce(std::uint64_t count) {
    if (count > limit_ - taken_) RaiseTooLarge();
    if (keep_ == nullptr) return;
    if (count > std::numeric_limits<std::size_t>::max() - keep_->Size()) {
        throw core::OutOfMemory(core::messages::kOutOfMemory);
    }
    if (keep_->Empty()) {
        keep_->Reserve(static_cast<std::size_t>(count));
    } else {
        GrowTo(keep_->Size() + count);
    }
}

char* BodySink::Room(std::size_t count) {
    if (keep_ == nullptr) {
        scratch_.resize(Connection::kReceiveBlock);
        return scratch_.data();
    }
    GrowTo(keep_->Size() + count);
    return keep_->PrepareAppend(count);
}

std::size_t BodySink::LargestRoom() const noexcept {
    return keep_ != nullptr ? std::numeric_limits<std::size_t>::max() : Connection::kReceiveBlock;
}

void BodySink::Commit(std::size_t count) {
    if (keep_ != nullptr) keep_->CommitAppend(count);
    Take(count);
}

void BodySink::Append(const char* bytes, std::size_t count) {
    if (count > limit_ - taken_) RaiseTooLarge();
    if (keep_ != nullptr) {
        GrowTo(keep_->Size() + count);
        keep_->Append(bytes, count);
    }
    Take(count);
}

void BodySink::CountFraming(std::size_t count) {
    if (count > limit_ - framing_) RaiseTooLarge();
    framing_ += count;
}

void BodySink::Take(std::uint64_t count) {
    // Room was made for at most one block past the limit; that block is
    // where a body of unknown length shows it is too large.
    if (count > limit_ - taken_) RaiseTooLarge();
    taken_ += count;
}

void BodySink::GrowTo(std::uint64_t capacity) {
    if (capacity <= keep_->Capacity()) return;
    // Growth by half again keeps copies of a body of unknown length few,
    // but never reaches past the limit and one receive block.
    const std::uint64_t ceiling = limit_ - taken_ > std::numeric_limits<std::uint64_t>::max() / 2
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : keep_->Size() + (limit_ - taken_) + Connection::kReceiveBlock;
    const std::uint64_t grown = std::min<std::uint64_t>(
        std::max<std::uint64_t>(capacity, keep_->Capacity() + keep_->Capacity() / 2), std::max(capacity, ceiling));
    if (grown > std::numeric_limits<std::size_t>::max()) throw core::OutOfMemory(core::messages::kOutOfMemory);
    keep_->Reserve(static_cast<std::size_t>(grown));
}

}  // namespace dravenor::net
