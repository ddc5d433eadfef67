// The target file on Windows. The body goes to a temporary file beside the
// target as it arrives (written behind, on a thread of its own, while the
// next bytes are received) and replaces the target with one rename (MoveFileExW)
// only once every byte is written, so a full disk, a cut-off transfer or a
// failed move leaves the old file exactly as it was and nothing of the new
// one behind.
//
// Before the temporary file is created, the target is refused wherever
// CreateFile with CREATE_ALWAYS and share mode 0 would refuse it: a target
// that another program has open, a read-only, hidden or system file, a
// directory, a missing folder or an invalid name all give "Cannot create
// file <target>", never a message about the temporary file.
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "save/file_save.h"
#include "core/temporary_name.h"
#include "save/write_behind_win32.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::save {
namespace {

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
    const sys::UniqueFileHandle probe(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
            path_ = core::TemporaryNameFor(target, nameStart, ::GetCurrentProcessId(), ++serial);
            handle_.Reset(
                ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.IsValid() || ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!handle_.IsValid()) path_.clear();
    }
    ~TemporaryFile() {
        writer_.reset();
        handle_.Reset();
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsCreated() const noexcept { return handle_.IsValid(); }

    // Room on the disk for the whole body, in one go, where the file system
    // can give it (the file's size stays what is written): false only when
    // the disk is too small for it.
    bool Reserve(std::uint64_t size) {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        if (size == 0 ||
            ::SetFileInformationByHandle(handle_.Get(), FileAllocationInfo, &allocation, sizeof allocation)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
    }

    // Written behind: the bytes are read until the next Write or
    // WaitForWrites returns. False when the disk refused these or earlier bytes.
    bool Write(const char* next, std::size_t size) {
        if (!writer_) writer_.emplace(handle_.Get());
        return writer_->Write(next, size);
    }

    // False when the disk refused any of the bytes.
    bool WaitForWrites() noexcept { return !writer_ || writer_->Wait(); }

    // Closes the file and puts it in the target's place. The rename is
    // written through to the disk before this returns.
    bool MoveOver(const std::wstring& target) {
        writer_.reset();
        handle_.Reset();
        if (!::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    std::wstring path_;
    sys::UniqueFileHandle handle_;
    std::optional<WriteBehind> writer_;  // from the first write on
};

}  // namespace

struct FileSave::State {
    std::wstring target;
    std::optional<TemporaryFile> temporary;
};

FileSave::FileSave(std::string path) : path_(std::move(path)) {}

FileSave::~FileSave() = default;

void FileSave::Open(std::optional<std::uint64_t> announcedLength) {
    const auto cannotCreate = [this] { return core::FileCreateError(core::messages::kCannotCreateFilePrefix + path_); };
    std::optional<std::wstring> target = sys::WidenStrict(path_);
    if (!target || target->find(L'\0') != std::wstring::npos) throw cannotCreate();
    const std::size_t separator = target->find_last_of(L"\\/:");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    if (nameStart == target->size() || !TargetMayBeReplaced(*target)) throw cannotCreate();

    auto state = std::make_unique<State>();
    state->target = std::move(*target);
    TemporaryFile& temporary = state->temporary.emplace(state->target, nameStart);
    if (!temporary.IsCreated()) throw cannotCreate();
    state_ = std::move(state);
    if (announcedLength && !temporary.Reserve(*announcedLength)) {
        throw core::FileWriteError(core::messages::kStreamWriteError);
    }
}

void FileSave::Write(const char* bytes, std::size_t count) {
    if (!state_->temporary->Write(bytes, count)) throw core::FileWriteError(core::messages::kStreamWriteError);
}

void FileSave::ReleaseBytes() noexcept {
    if (state_) state_->temporary->WaitForWrites();
}

void FileSave::Commit() {
    if (!state_) Open(std::nullopt);
    if (!state_->temporary->WaitForWrites()) throw core::FileWriteError(core::messages::kStreamWriteError);
    // The target was free when the save began; another program that opened
    // it since keeps the move from replacing it, which is the same refusal.
    if (!state_->temporary->MoveOver(state_->target)) {
        throw core::FileCreateError(core::messages::kCannotCreateFilePrefix + path_);
    }
    state_.reset();
}

}  // namespace dravenor::save
