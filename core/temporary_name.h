#pragma once
// Where a download is written before it takes its target's place: beside the
// target, in the same folder, so that putting it in place is a rename within
// one volume (never a copy), and made of "~", the target's own name, the
// process id, a serial number and ".part".
// None of the names the program saves ("server.ini", "LPT$<version>.exe") or
// looks for ("lpt$vpn.<version>") starts with "~", so a temporary file never
// takes or shadows one of them; the process id and the serial keep two saves
// apart, in one process or in two, and the caller creates the file only when
// the name is free. A temporary file that a killed process left behind (it
// can be as large as the package) is removed by the next pass, before its
// first save, with the program's other leftovers: update/leftovers.h reads
// this form with the pieces below, so the writing and the reading cannot part.
#include <cstddef>
#include <string>
#include <string_view>

namespace dravenor::core {

// The pieces of the form, in their order around the target's name and the two numbers.
inline constexpr std::string_view kTemporaryMark = "~";              // before the target's own name
inline constexpr std::string_view kTemporaryProcessSeparator = ".";  // before the process id
inline constexpr std::string_view kTemporarySerialSeparator = "-";   // before the serial number
inline constexpr std::string_view kTemporarySuffix = ".part";        // last

// `nameStart`: where the target's own name begins (after its folder).
template <class Char>
std::basic_string<Char> TemporaryNameFor(const std::basic_string<Char>& target, std::size_t nameStart,
                                         unsigned long processId, unsigned long serial) {
    const auto decimal = [](unsigned long value) {
        std::basic_string<Char> digits;
        do {
            digits.insert(digits.begin(), static_cast<Char>('0' + value % 10));
            value /= 10;
        } while (value != 0);
        return digits;
    };
    // The pieces are ASCII, the same in either width.
    const auto append = [](std::basic_string<Char>& text, std::string_view piece) {
        for (const char c : piece) text += static_cast<Char>(c);
    };
    std::basic_string<Char> name = target.substr(0, nameStart);
    append(name, kTemporaryMark);
    name += target.substr(nameStart);
    append(name, kTemporaryProcessSeparator);
    name += decimal(processId);
    append(name, kTemporarySerialSeparator);
    name += decimal(serial);
    append(name, kTemporarySuffix);
    return name;
}

}  // namespace dravenor::core
