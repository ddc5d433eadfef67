// The target file on Windows: CREATE_ALWAYS with share mode 0, so the save
// fails (and leaves the file alone) while another program has it open.
#include <windows.h>

#include <string>

#include "core/exception.h"
#include "sys/file_save.h"
#include "sys/unique_handle.h"

namespace dravenor::sys {
namespace {

// UTF-8 to UTF-16; false for bytes that are not UTF-8, which name no file.
bool WidenStrict(const std::string& text, std::wstring& wide) {
    if (text.empty()) {
        wide.clear();
        return true;
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                 wide.data(), length) == length;
}

}  // namespace

void SaveToFile(const std::string& path, const void* data, std::size_t size) {
    std::wstring widePath;
    if (!WidenStrict(path, widePath) || widePath.find(L'\0') != std::wstring::npos) {
        throw EFCreateError("Cannot create file " + path);
    }
    const UniqueFileHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) throw EFCreateError("Cannot create file " + path);
    // One WriteFile for anything below 4 GiB; larger buffers need one per 4 GiB.
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD piece = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file.Get(), next, piece, &written, nullptr) || written != piece) {
            throw EWriteError("Stream write error");
        }
        next += piece;
        size -= piece;
    }
}

}  // namespace dravenor::sys
