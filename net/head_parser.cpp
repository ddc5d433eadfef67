/*
 * Walks a growing answer head line by line until an empty line after the status line, or a limit,
 * settles the outcome. Feed picks up at the offsets its last call left, and Remaining turns the
 * same counters into the next head's budget.
 */
#include "net/head_parser.h"

#include "net/http_parser.h"

namespace dravenor::net {

HeadParser::Outcome HeadParser::Feed(std::string_view bytes) noexcept {
    while (outcome_ == Outcome::NeedMore) {
        const std::size_t feed = bytes.find('\n', scanned_);
        const std::size_t lineEnd = feed == std::string_view::npos ? bytes.size() : feed;
        // The line rule first: a single over-long line keeps its own message.
        if (lineEnd - lineStart_ > kMaxLineLength) {
            outcome_ = Outcome::LineTooLong;
        } else if ((feed == std::string_view::npos ? bytes.size() : feed + 1) > budget_.bytes) {
            // An unfinished line counts with all bytes so far, a finished one with its feed, so a
            // head of exactly budget_.bytes still passes.
            outcome_ = Outcome::TooLarge;
        } else if (feed == std::string_view::npos) {
            scanned_ = bytes.size();
            return outcome_;
        } else {
            std::size_t length = feed - lineStart_;
            if (length > 0 && bytes[feed - 1] == '\r') --length;
            if (!statusLineSeen_) {
                // The first line is taken even when empty: it neither ends the head nor counts as
                // a header line.
                statusLineSeen_ = true;
            } else if (length == 0) {
                headLength_ = feed + 1;
                outcome_ = Outcome::Done;
            } else if (++headerLines_ > budget_.headerLines) {
                outcome_ = Outcome::TooLarge;
            }
            lineStart_ = scanned_ = feed + 1;
        }
    }
    return outcome_;
}

HeadBudget HeadParser::Remaining() const noexcept {
    const std::size_t used = outcome_ == Outcome::Done ? headLength_ : scanned_;
    // After TooLarge headerLines_ can stand one above its limit, where a bare unsigned subtraction
    // would wrap to a huge budget.
    return {used < budget_.bytes ? budget_.bytes - used : 0,
            headerLines_ < budget_.headerLines ? budget_.headerLines - headerLines_ : 0};
}

}  // namespace dravenor::net
