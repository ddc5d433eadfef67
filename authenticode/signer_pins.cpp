/*
 * Turns the setting's text into pins of one fixed form, all or nothing, so that Contains can
 * compare plain strings.
 */
#include "authenticode/signer_pins.h"

#include <algorithm>

#include "core/text_rules.h"

namespace dravenor::authenticode {

std::optional<SignerPins> SignerPins::Parse(std::string_view text) {
    std::vector<std::string> pins;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view entry = core::TrimBlanks(text.substr(0, end));
        // Without a further ";" the rest becomes empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (entry.empty()) continue;
        std::string pin;
        for (char c : entry) {
            const int value = core::HexDigitValue(c);
            if (value < 0) break;
            pin += "0123456789abcdef"[value];
        }
        // A bad digit stops the copy early, so the lengths differ: a "g" at index 10 leaves 10
        // digits against 64.
        if (pin.size() != entry.size() || pin.size() != 64) return std::nullopt;
        pins.push_back(std::move(pin));
    }
    // Blank text yields a value without pins, not a failure.
    return SignerPins(std::move(pins));
}

bool SignerPins::Contains(std::string_view sha256Hex) const noexcept {
    return !sha256Hex.empty() && std::find(hex_.begin(), hex_.end(), sha256Hex) != hex_.end();
}

std::string SignerPins::Joined() const {
    std::string joined;
    for (const std::string& pin : hex_) {
        if (!joined.empty()) joined += ';';
        joined += pin;
    }
    return joined;
}

}  // namespace dravenor::authenticode
