#pragma once
// Writes a downloaded body to its target file: created, or emptied when it
// exists, opened for this process alone while it is written, then filled with
// one write. The path (UTF-8) is used as given: no folder is created.
// Throws EFCreateError "Cannot create file <path>" when the file cannot be
// opened that way, EWriteError "Stream write error" when it does not take
// every byte.
#include <cstddef>
#include <string>

namespace dravenor::save {

void SaveToFile(const std::string& path, const void* data, std::size_t size);

}  // namespace dravenor::save
