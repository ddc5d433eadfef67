#pragma once
// Where a download's body goes as it arrives: the HTTP client (http/) writes
// into it, the save of a download (save/) implements it, and the update pass
// gets one from its platform for each file. The file it stands for appears
// at its target only with Commit, once every byte is in; a sink destroyed
// without Commit leaves the target as it was and nothing of the new file.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dravenor::core {

class DownloadSink {
public:
    virtual ~DownloadSink() = default;

    // A success answer's body follows, of `announcedLength` bytes when the
    // answer said so. Called once, before the first Write; nothing is
    // created before it. Throws FileCreateError when the target may not be
    // replaced, FileWriteError when the disk cannot take the announced length.
    virtual void Open(std::optional<std::uint64_t> announcedLength) = 0;
    // The next `count` bytes of the body. The sink may go on reading them
    // after it returns (a save writes them while the next bytes arrive), so
    // the caller leaves them as they are until the sink's next Write returns
    // or ReleaseBytes does. Throws FileWriteError when the disk does not take
    // them or did not take those of an earlier Write.
    virtual void Write(const char* bytes, std::size_t count) = 0;
    // Returns once the sink reads none of the bytes it was given; what the
    // disk refused of them shows at the next Write or at Commit.
    virtual void ReleaseBytes() noexcept = 0;
    // Every byte is in: the file takes its target's place (opened first,
    // empty, when no body was read). Throws FileCreateError / FileWriteError.
    virtual void Commit() = 0;
};

}  // namespace dravenor::core
