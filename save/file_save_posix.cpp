// The target file on POSIX systems. As on Windows, the body goes to a
// temporary file beside the target as it arrives and replaces the target
// with one rename only once every byte is written: a full disk, a cut-off
// transfer or a failed rename leaves the old file exactly as it was and
// nothing of the new one behind. The folder is synced after the rename, so
// the replacement itself is on the disk when the save returns
// (MOVEFILE_WRITE_THROUGH on Windows).
//
// POSIX has no share modes: an exclusive advisory lock (flock) on the target
// stands in for share mode 0, and it is held from Open until the rename. A
// target with no write permission bit (the read-only attribute as Wine maps
// it) is refused even for root, as Windows refuses a read-only file to
// everyone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "core/unique_resource.h"
#include "save/file_save.h"
#include "core/temporary_name.h"

namespace dravenor::save {
namespace {

using UniqueFd = core::UniqueResource<int, &::close, -1>;

// The target, locked against other savers while it is replaced; none when it
// does not exist yet. False when it exists and may not be replaced.
bool LockTarget(const std::string& target, UniqueFd& lock, mode_t& mode) {
    lock.Reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!lock.IsValid()) return errno == ENOENT;
    struct stat status {};
    if (::fstat(lock.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    mode = status.st_mode & 07777;
    return ::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0;
}

// The temporary file: created under a free name beside the target, removed
// again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(const std::string& target, std::size_t nameStart) {
        static std::atomic<unsigned long> serial{0};
        for (int attempt = 0; attempt < 16; ++attempt) {
            path_ = core::TemporaryNameFor(target, nameStart, static_cast<unsigned long>(::getpid()), ++serial);
            file_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (file_.IsValid() || errno != EEXIST) break;
        }
        if (!file_.IsValid()) path_.clear();
    }
    ~TemporaryFile() {
        file_.Reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsCreated() const noexcept { return file_.IsValid(); }
    int Get() const noexcept { return file_.Get(); }

    // Room on the disk for the whole body, in one go: a full disk shows
    // before any byte arrives, and the writes then only fill blocks that are
    // there. The size stays what was written (FALLOC_FL_KEEP_SIZE). File
    // systems without preallocation skip it; fallocate, unlike
    // posix_fallocate, never falls back to writing zeros.
    bool Reserve(std::uint64_t size) {
#ifdef __linux__
        if (size > 0 && ::fallocate(file_.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
            (errno == ENOSPC || errno == EFBIG)) {
            return false;
        }
#else
        (void)size;
#endif
        return true;
    }

    bool Write(const char* next, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(file_.Get(), next, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            next += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // close() is where some file systems (NFS) report a failed write.
    bool Close() noexcept { return ::close(file_.Release()) == 0; }

    bool RenameOver(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    UniqueFd file_;
};

void SyncFolder(const std::string& target, std::size_t nameStart) {
    const std::string folder = nameStart == 0 ? "." : target.substr(0, nameStart);
    const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsValid()) ::fsync(directory.Get());
}

}  // namespace

struct FileSave::State {
    std::size_t nameStart = 0;
    UniqueFd lock;
    std::optional<TemporaryFile> temporary;
};

FileSave::FileSave(std::string path) : path_(std::move(path)) {}

FileSave::~FileSave() = default;

void FileSave::Open(std::optional<std::uint64_t> announcedLength) {
    const auto cannotCreate = [this] { return core::FileCreateError(core::messages::kCannotCreateFilePrefix + path_); };
    if (path_.find('\0') != std::string::npos) throw cannotCreate();
    auto state = std::make_unique<State>();
    const std::size_t separator = path_.find_last_of('/');
    state->nameStart = separator == std::string::npos ? 0 : separator + 1;
    if (state->nameStart == path_.size()) throw cannotCreate();
    mode_t mode = 0;
    if (!LockTarget(path_, state->lock, mode)) throw cannotCreate();

    TemporaryFile& temporary = state->temporary.emplace(path_, state->nameStart);
    if (!temporary.IsCreated()) throw cannotCreate();
    // The replacement keeps the old file's permissions: a new download must
    // not change who may read or run the file.
    if (state->lock.IsValid()) ::fchmod(temporary.Get(), mode);
    state_ = std::move(state);
    if (announcedLength && !temporary.Reserve(*announcedLength)) {
        throw core::FileWriteError(core::messages::kStreamWriteError);
    }
}

void FileSave::Write(const char* bytes, std::size_t count) {
    if (!state_->temporary->Write(bytes, count)) throw core::FileWriteError(core::messages::kStreamWriteError);
}

// Written at once: the caller's bytes are never read after Write returns.
void FileSave::ReleaseBytes() noexcept {}

void FileSave::Commit() {
    if (!state_) Open(std::nullopt);
    TemporaryFile& temporary = *state_->temporary;
    if (!temporary.Close()) throw core::FileWriteError(core::messages::kStreamWriteError);
    if (!temporary.RenameOver(path_)) throw core::FileCreateError(core::messages::kCannotCreateFilePrefix + path_);
    SyncFolder(path_, state_->nameStart);
    state_.reset();
}

}  // namespace dravenor::save
