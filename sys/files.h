#pragma once
#include <string>
#include <vector>

namespace dravenor::sys {

// The presence test of an installed-pattern file: the first entry that a
// search for the name finds (case-insensitive, * and ? as wildcards) is not a
// directory and its last-write time, as local time, lies in the DOS date range
// (1980-01-01 to 2107-12-31). Any other outcome, errors included, is "absent".
bool FilePresent(const std::string& name) noexcept;

// Every file that a search for prefix + "*" finds and that counts as present
// by the rule above, as the rest of its name after the prefix; names compare
// without regard to case. Errors give what was found so far, or nothing.
std::vector<std::string> PresentSuffixes(const std::string& prefix) noexcept;

// The names of the files directly in `folder` (no folders, not "." or ".."),
// each by its long name; errors give what was found so far, or nothing.
std::vector<std::string> FileNamesIn(const std::string& folder) noexcept;

// Deletes a file; the outcome is not reported.
void DeleteFileQuietly(const std::string& name) noexcept;

}  // namespace dravenor::sys
