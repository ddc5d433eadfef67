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
// can be as large as the package) is removed by the next save of the same
// target: one whose file nobody holds any more.
#include <cstddef>
#include <string>

namespace dravenor::save {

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
    std::basic_string<Char> name = target.substr(0, nameStart);
    name += static_cast<Char>('~');
    name += target.substr(nameStart);
    name += static_cast<Char>('.');
    name += decimal(processId);
    name += static_cast<Char>('-');
    name += decimal(serial);
    for (const char c : {'.', 'p', 'a', 'r', 't'}) name += static_cast<Char>(c);
    return name;
}

// Whether `name` (a file name without folder) is a temporary name of the
// target name `targetName`: "~", the target's name, ".", then anything, ".part".
template <class Char>
bool IsTemporaryNameOf(const std::basic_string<Char>& name, const std::basic_string<Char>& targetName) {
    constexpr std::size_t kSuffix = 5;  // ".part"
    if (name.size() < targetName.size() + 2 + kSuffix || name[0] != static_cast<Char>('~') ||
        name.compare(1, targetName.size(), targetName) != 0 || name[targetName.size() + 1] != static_cast<Char>('.')) {
        return false;
    }
    const char* suffix = ".part";
    for (std::size_t i = 0; i < kSuffix; ++i) {
        if (name[name.size() - kSuffix + i] != static_cast<Char>(suffix[i])) return false;
    }
    return true;
}

}  // namespace dravenor::save
