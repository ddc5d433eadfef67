/*
 * Cuts one line out of a byte view without copying or keeping state; an unfinished line is simply
 * asked for again with more bytes.
 */
#include "http/line_reader.h"

namespace dravenor::net {

Line LineAt(std::string_view bytes, std::size_t start, std::size_t searchFrom, std::size_t maxLength) noexcept {
    if (start > bytes.size()) start = bytes.size();
    const std::size_t feed = bytes.find('\n', searchFrom < start ? start : searchFrom);
    const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
    // Checked before the missing LF, so endless input is refused too.
    if (end - start > maxLength) return {Line::Kind::kTooLong, {}, 0};
    if (feed == std::string_view::npos) return {Line::Kind::kUnfinished, {}, 0};
    std::string_view text = bytes.substr(start, feed - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return {Line::Kind::kComplete, text, feed + 1};
}

}  // namespace dravenor::net
