#pragma once
// Writes a downloaded body as its target file: the bytes go to a temporary
// file beside the target, which replaces the target with one move once every
// byte is written; a failure leaves the target as it was. The path (UTF-8) is
// used as given: no folder is created. Throws FileCreateError "Cannot create
// file <path>" when the target may not be replaced (another program has it
// open; read-only, hidden or system; a folder; a missing folder or an invalid
// name), FileWriteError "Stream write error" when the disk does not take
// every byte.
#include <cstddef>
#include <string>

namespace dravenor::save {

void SaveToFile(const std::string& path, const void* data, std::size_t size);

}  // namespace dravenor::save
