#pragma once
#include <string>

namespace dravenor::sys {

// One key of an INI file through the system's private-profile reader: the
// empty text when the file, section or key is missing; names match without
// regard to case; at most 2047 characters.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key);

}  // namespace dravenor::sys
