// The target file on POSIX systems, which have no share modes: an exclusive
// advisory lock (flock) stands in for share mode 0. The file is emptied only
// once the lock is ours, so a file that another holder has locked keeps its
// content, as it would on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/exception.h"
#include "sys/file_save.h"

namespace dravenor::sys {
namespace {

// Owner of a file descriptor, whose invalid value is -1.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (IsValid()) ::close(descriptor_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool IsValid() const noexcept { return descriptor_ >= 0; }
    int Get() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

void SaveToFile(const std::string& path, const void* data, std::size_t size) {
    const auto cannotCreate = [&path] { return EFCreateError("Cannot create file " + path); };
    if (path.find('\0') != std::string::npos) throw cannotCreate();
    const FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file.IsValid()) throw cannotCreate();
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(file.Get(), 0) != 0) throw cannotCreate();
#ifdef __linux__
    // Room on the disk first, in one go: a full disk shows before any byte is
    // written, and the write then only fills blocks that are there (much
    // faster for a large body). File systems without preallocation skip it;
    // fallocate, unlike posix_fallocate, never falls back to writing zeros.
    if (size > 0 && ::fallocate(file.Get(), 0, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EFBIG)) {
        throw EWriteError("Stream write error");
    }
#endif
    // One write; the kernel may take a very large buffer in several parts.
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(file.Get(), next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw EWriteError("Stream write error");
        next += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace dravenor::sys
