#include "update/leftovers.h"

#include <cstdint>
#include <limits>

#include "core/temporary_name.h"
#include "core/text_rules.h"

namespace dravenor::update {
namespace {

// Takes `prefix` (ASCII, lower case) from the front of `text`, letter case aside.
bool TakePrefix(std::string_view& text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (core::LowerAscii(text[i]) != prefix[i]) return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Takes a decimal number as the program writes one: "0", or digits without a
// leading zero, at most `largest`; its value goes to `taken`.
bool TakeDecimal(std::string_view& text, std::uint64_t largest, std::uint64_t* taken = nullptr) noexcept {
    std::size_t length = 0;
    std::uint64_t value = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[length] - '0');
        if (value > largest) return false;
        ++length;
    }
    if (length == 0 || (length > 1 && text[0] == '0')) return false;
    text.remove_prefix(length);
    if (taken) *taken = value;
    return true;
}

// "-"? and a version number in the signed 32-bit range, as std::to_string writes it.
bool TakeVersion(std::string_view& text) noexcept {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        // "-0" is no number the program writes.
        return !text.empty() && text.front() != '0' && TakeDecimal(text, kLargest + 1);
    }
    return TakeDecimal(text, kLargest);
}

bool TakePackageName(std::string_view& text) noexcept {
    return TakePrefix(text, "lpt$") && TakeVersion(text) && TakePrefix(text, ".exe");
}

// One of the names the program saves in the install folder.
bool TakeSavedName(std::string_view& text) noexcept {
    std::string_view rest = text;
    if (TakePrefix(rest, "server.ini.p7s") || TakePrefix(rest, "server.ini") || TakePackageName(rest)) {
        text = rest;
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint32_t> TemporaryFileProcess(std::string_view fileName) noexcept {
    constexpr std::uint64_t kLargestPart = std::numeric_limits<std::uint32_t>::max();  // a DWORD
    std::string_view rest = fileName;
    std::uint64_t processId = 0;
    // The form core/temporary_name.h writes, piece by piece.
    if (TakePrefix(rest, core::kTemporaryMark) && TakeSavedName(rest) &&
        TakePrefix(rest, core::kTemporaryProcessSeparator) && TakeDecimal(rest, kLargestPart, &processId) &&
        TakePrefix(rest, core::kTemporarySerialSeparator) && TakeDecimal(rest, kLargestPart) &&
        TakePrefix(rest, core::kTemporarySuffix) && rest.empty()) {
        return static_cast<std::uint32_t>(processId);
    }
    return std::nullopt;
}

bool IsLeftoverOfEarlierRun(std::string_view fileName) noexcept {
    std::string_view rest = fileName;
    if (TakePackageName(rest) && rest.empty()) return true;
    return TemporaryFileProcess(fileName).has_value();
}

}  // namespace dravenor::update
