// The target file on Windows. The body goes to a temporary file beside the
// target and replaces it with one rename (MoveFileExW) only once every byte
// is written, so a full disk or a failed move leaves the old file exactly as
// it was and nothing of the new one behind.
//
// Before any byte is written, the target is refused wherever CreateFile with
// CREATE_ALWAYS and share mode 0 would refuse it: a target that another
// program has open, a read-only, hidden or system file, a directory, a
// missing folder or an invalid name all give "Cannot create file <target>",
// never a message about the temporary file.
#include <windows.h>

#include <atomic>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "save/file_save.h"
#include "save/temporary_name.h"
#include "core/unique_resource.h"

namespace dravenor::save {
namespace {

using UniqueFileHandle = core::UniqueResource<HANDLE, &::CloseHandle, -1>;  // CreateFile

// UTF-8 to UTF-16; false for bytes that are not UTF-8, which name no file.
bool WidenStrict(const std::string& text, std::wstring& wide) {
    if (text.empty()) {
        wide.clear();
        return true;
    }
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                                 length) == length;
}

// True when the target is absent (its folder is checked by creating the
// temporary file there) or could be opened for writing it in place:
// CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL refuses read-only, hidden and
// system files, and share mode 0 refuses a file that is open elsewhere.
bool TargetMayBeReplaced(const std::wstring& target) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    constexpr DWORD kRefused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes & kRefused) return false;
    const UniqueFileHandle probe(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    return probe.IsValid();
}

// The temporary file: created under a free name beside the target, removed
// again unless it was moved into place.
class TemporaryFile {
public:
    TemporaryFile(const std::wstring& target, std::size_t nameStart) {
        static std::atomic<unsigned long> serial{0};
        // A name left by a save that never finished (the process was killed)
        // is skipped, never reused: CREATE_NEW.
        for (int attempt = 0; attempt < 16; ++attempt) {
            path_ = TemporaryNameFor(target, nameStart, ::GetCurrentProcessId(), ++serial);
            handle_.Reset(
                ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.IsValid() || ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!handle_.IsValid()) path_.clear();
    }
    ~TemporaryFile() {
        handle_.Reset();
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsCreated() const noexcept { return handle_.IsValid(); }

    // One WriteFile for anything below 4 GiB; larger buffers need one per 4 GiB.
    bool Write(const char* next, std::size_t size) {
        while (size > 0) {
            const DWORD piece = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!::WriteFile(handle_.Get(), next, piece, &written, nullptr) || written != piece) return false;
            next += piece;
            size -= piece;
        }
        return true;
    }

    // Closes the file and puts it in the target's place. The rename is
    // written through to the disk before this returns.
    bool MoveOver(const std::wstring& target) {
        handle_.Reset();
        if (!::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    std::wstring path_;
    UniqueFileHandle handle_;
};

}  // namespace

void SaveToFile(const std::string& path, const void* data, std::size_t size) {
    const auto cannotCreate = [&path] { return core::FileCreateError(core::messages::kCannotCreateFilePrefix + path); };
    std::wstring target;
    if (!WidenStrict(path, target) || target.find(L'\0') != std::wstring::npos) throw cannotCreate();
    const std::size_t separator = target.find_last_of(L"\\/:");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    if (nameStart == target.size() || !TargetMayBeReplaced(target)) throw cannotCreate();

    TemporaryFile temporary(target, nameStart);
    if (!temporary.IsCreated()) throw cannotCreate();
    if (!temporary.Write(static_cast<const char*>(data), size))
        throw core::FileWriteError(core::messages::kStreamWriteError);
    // The target was free a moment ago; another program that opened it since
    // keeps the move from replacing it, which is the same refusal.
    if (!temporary.MoveOver(target)) throw cannotCreate();
}

}  // namespace dravenor::save
