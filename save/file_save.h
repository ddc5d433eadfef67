#pragma once
// The save of a download as its target file, streamed: the bytes go to a
// temporary file beside the target as they arrive, and that file replaces
// the target with one move at Commit, once every byte is in. Nothing is
// created before Open; a save destroyed without Commit (a failed or
// cancelled transfer, a full disk) deletes its temporary file and leaves the
// target exactly as it was. The path (UTF-8) is used as given: no folder is
// created.
//
// Throws FileCreateError "Cannot create file <path>" when the target may not
// be replaced (another program has it open; read-only, hidden or system; a
// folder; a missing folder or an invalid name): at Open, before any byte is
// written, or at Commit when it changed since. Throws FileWriteError "Stream
// write error" when the disk does not take the announced length (Open) or
// every byte (Write, Commit).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/download_sink.h"

namespace dravenor::save {

class FileSave final : public core::DownloadSink {
public:
    explicit FileSave(std::string path);
    ~FileSave() override;
    FileSave(const FileSave&) = delete;
    FileSave& operator=(const FileSave&) = delete;

    // Checks the target, creates the temporary file beside it and, with an
    // announced length, asks the disk for that room at once (where the file
    // system can), so that a full disk shows before the body arrives.
    void Open(std::optional<std::uint64_t> announcedLength) override;
    // Writes behind where the system's form can (Win32: on a thread of its
    // own, while the caller receives the next bytes).
    void Write(const char* bytes, std::size_t count) override;
    void ReleaseBytes() noexcept override;
    void Commit() override;

private:
    struct State;  // the system's handles: file_save_posix.cpp, file_save_win32.cpp
    std::string path_;
    std::unique_ptr<State> state_;
};

}  // namespace dravenor::save
