/*
 * Walks DER one level at a time without copying: a Reader holds the bytes not yet read, Next cuts
 * one element off their front, and a caller descends by opening another Reader on that element's
 * value. Whole is the same step for input that must be exactly one element. The two converters
 * take contents octets, without tag and length. Malformed input yields nothing, and a Next that
 * fails leaves its reader where it was.
 */
#include "authenticode/der_reader.h"

namespace dravenor::authenticode::der {

std::optional<Element> Reader::Next() noexcept {
    if (rest_.size() < 2) return std::nullopt;
    const std::uint8_t tag = rest_[0];
    if ((tag & 0x1F) == 0x1F) return std::nullopt;  // multi-byte tags: none of ours
    std::size_t length = rest_[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // 0x80 is the indefinite form, which DER forbids; four bytes is far
        // beyond any signature we accept.
        if (count == 0 || count > 4 || rest_.size() < 2 + count) return std::nullopt;
        // Big-endian: 82 01 0A gives 266 with a header of 4 bytes. Four length bytes at most also
        // fit a 32-bit size_t.
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
        header += count;
    }
    // The header is known to fit, so this subtraction cannot wrap, while header + length could
    // with a 32-bit size_t.
    if (length > rest_.size() - header) return std::nullopt;
    Element element{tag, rest_.subspan(header, length), rest_.first(header + length)};
    rest_ = rest_.subspan(header + length);
    return element;
}

std::optional<Element> Reader::Next(std::uint8_t tag) noexcept {
    // Reads on a copy, so another tag consumes nothing and a caller can probe for an optional
    // field, then go on.
    Reader peek = *this;
    std::optional<Element> element = peek.Next();
    if (!element || element->tag != tag) return std::nullopt;
    *this = peek;
    return element;
}

std::optional<Element> Whole(Bytes bytes, std::uint8_t tag) noexcept {
    Reader reader(bytes);
    std::optional<Element> element = reader.Next(tag);
    if (!element || !reader.AtEnd()) return std::nullopt;
    return element;
}

std::optional<std::string> DottedObjectId(Bytes value) {
    if (value.empty() || (value.back() & 0x80)) return std::nullopt;
    std::string text;
    std::uint64_t arc = 0;
    bool first = true;
    for (std::uint8_t byte : value) {
        // The shift needs the top seven bits free; a larger arc is refused rather than cut.
        if (arc > (UINT64_MAX >> 7)) return std::nullopt;
        arc = (arc << 7) | (byte & 0x7F);
        if (byte & 0x80) continue;
        if (first) {
            // The first number packs two arcs as 40 * top + second, and only top 2 allows a second
            // above 39: 42 gives 1.2, 1079 gives 2.999.
            const std::uint64_t top = arc < 80 ? arc / 40 : 2;
            text = std::to_string(top);
            text += '.';
            text += std::to_string(arc - top * 40);
            first = false;
        } else {
            text += '.';
            text += std::to_string(arc);
        }
        arc = 0;
    }
    return text;
}

std::optional<UtcTime> ParseGeneralizedTime(Bytes value) noexcept {
    // The shortest form is 15 characters, "YYYYMMDDHHMMSSZ".
    if (value.size() < 15 || value.back() != 'Z') return std::nullopt;
    // A character that is no digit gives -1, which the lower bound of every field below refuses.
    auto digits = [&](std::size_t at, std::size_t count) -> int {
        int number = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (value[i] < '0' || value[i] > '9') return -1;
            number = number * 10 + (value[i] - '0');
        }
        return number;
    };
    UtcTime time{digits(0, 4), digits(4, 2), digits(6, 2), digits(8, 2), digits(10, 2), digits(12, 2), 0};
    if (time.year < 0 || time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour < 0 ||
        time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 60) {
        return std::nullopt;
    }
    const std::size_t fractionEnd = value.size() - 1;
    if (fractionEnd > 14) {
        if (value[14] != '.' || fractionEnd == 15) return std::nullopt;
        int scale = 100;
        for (std::size_t i = 15; i < fractionEnd; ++i) {
            if (value[i] < '0' || value[i] > '9') return std::nullopt;
            // ".5" adds 500. From the fourth digit on the scale is 0, so digits are still checked
            // but add nothing.
            time.millisecond += (value[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (time.second == 60) time.second = 59;  // a leap second: close enough for a validity test
    return time;
}

}  // namespace dravenor::authenticode::der
