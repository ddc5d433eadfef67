#pragma once
// What a run of the program that was killed can leave directly in the install
// folder, and no later pass would remove: the pattern package
// "LPT$<version>.exe" (killed while the package ran, or before it was
// deleted), and the temporary file of a save cut short ("~", one of the two
// names the program saves, ".", a process id, "-", a serial number, ".part";
// core/temporary_name.h). A name counts only in exactly the form the program
// writes it (the version as std::to_string gives it, no leading zeros),
// compared without regard to letter case as Windows compares names; anything
// else in the folder, however alike, is not the program's.
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravenor::update {

bool IsLeftoverOfEarlierRun(std::string_view fileName) noexcept;
// For a save's temporary file in that form, the id of the process that
// wrote it, which may still be writing it (another session's pass, when the
// one-pass lock could not be had); nothing for any other name.
std::optional<std::uint32_t> TemporaryFileProcess(std::string_view fileName) noexcept;

}  // namespace dravenor::update
