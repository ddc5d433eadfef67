// The save of a download, directly: the cases that need no server.
// The same suite runs natively (POSIX save) and under Wine (Win32 save).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

#include "core/exception.h"
#include "save/file_save.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// One whole save as a download makes it: Open (with the length, when
// `announced`), the body in pieces of up to 1 MiB, Commit.
std::string MessageOfSave(const std::string& path, const std::string& content, bool announced = true) {
    try {
        save::FileSave file(path);
        file.Open(announced ? std::optional<std::uint64_t>(content.size()) : std::nullopt);
        for (std::size_t at = 0; at < content.size(); at += kMiB) {
            file.Write(content.data() + at, std::min(kMiB, content.size() - at));
        }
        file.Commit();
    } catch (const core::Exception& error) {
        return error.Message();
    }
    return "";
}

std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Bytes(std::size_t count) {
    std::string content;
    for (std::size_t i = 0; i < count; ++i) content.push_back(static_cast<char>(i * 7 + i / 256));
    return content;
}

TEST(FileSave, EmptyBufferLeavesAnEmptyFile) {
    TempDir folder;
    const std::string path = folder.PathOf("empty.bin");
    WriteWholeFile(path, "old");
    EXPECT_EQ(MessageOfSave(path, ""), "");
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"empty.bin"});
}

TEST(FileSave, BinaryContentKeptExactly) {
    TempDir folder;
    const std::string path = folder.PathOf("bytes.bin");
    std::string content;
    for (int i = 0; i < 256 * 4; ++i) content.push_back(static_cast<char>(i));
    content += "\r\n\n\r";
    EXPECT_EQ(MessageOfSave(path, content), "");
    EXPECT_EQ(ReadWholeFile(path), content);
}

TEST(FileSave, ShorterBodyReplacesTheOldFileWholeAndLeavesNoTemporaryFile) {
    TempDir folder;
    const std::string path = folder.PathOf("LPT$670.exe");
    WriteWholeFile(path, Bytes(100000));
    WriteWholeFile(folder.PathOf("server.ini"), "[PATTERN]\r\nVersion=670\r\n");
    EXPECT_EQ(MessageOfSave(path, "MZ new"), "");
    EXPECT_EQ(ReadWholeFile(path), "MZ new");
    EXPECT_EQ(ReadWholeFile(folder.PathOf("server.ini")), "[PATTERN]\r\nVersion=670\r\n");
    EXPECT_EQ(NamesIn(folder.PathOf("")), (std::set<std::string>{"LPT$670.exe", "server.ini"}));
}

TEST(FileSave, PathsThatCannotBeCreated) {
    TempDir folder;
    for (const std::string& path : {folder.PathOf("no-such-folder/x.bin"), folder.PathOf("")}) {
        EXPECT_EQ(MessageOfSave(path, "abc"), "Cannot create file " + path);
    }
    EXPECT_TRUE(NamesIn(folder.PathOf("")).empty());
}

// A target that may not be replaced is refused before any byte is written:
// the target keeps every byte and the folder holds nothing new; once the
// obstacle is gone, the same save succeeds.
struct Obstacle {
    const char* name;
    std::function<void(const std::string& path)> put;  // nullptr: the case holds the file open itself
    std::function<void(const std::string& path)> remove;
};

void MakeReadOnly(const std::string& path) {
    std::filesystem::permissions(FromUtf8(path), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
}

void MakeWritable(const std::string& path) {
    std::filesystem::permissions(FromUtf8(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

TEST(FileSave, RefusedTargetKeepsItsBytesAndNoTemporaryFileStays) {
    const Obstacle obstacles[] = {
        {"held by another handle", nullptr, nullptr},
        {"read-only", MakeReadOnly, MakeWritable},
#ifdef _WIN32
        {"hidden",
         [](const std::string& path) { ::SetFileAttributesW(FromUtf8(path).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN); },
         [](const std::string& path) {
             ::SetFileAttributesW(FromUtf8(path).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
         }},
#endif
    };
    const std::string old = Bytes(70000);
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        TempDir folder;
        const std::string path = folder.PathOf("LPT$670.exe");
        WriteWholeFile(path, old);
        {
            std::optional<HeldFile> holder;
            if (obstacle.put) {
                obstacle.put(path);
            } else {
                holder.emplace(path);
                ASSERT_TRUE(holder->IsHeld());
            }
            EXPECT_EQ(MessageOfSave(path, "MZ new"), "Cannot create file " + path);
            EXPECT_EQ(ReadWholeFile(path), old);
            EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
            if (obstacle.remove) obstacle.remove(path);
        }
        EXPECT_EQ(MessageOfSave(path, "MZ new"), "");
        EXPECT_EQ(ReadWholeFile(path), "MZ new");
    }
}

TEST(FileSave, DirectoryAtTheTargetIsRefused) {
    TempDir folder;
    const std::string path = folder.PathOf("LPT$670.exe");
    std::filesystem::create_directory(FromUtf8(path));
    EXPECT_EQ(MessageOfSave(path, "MZ"), "Cannot create file " + path);
    EXPECT_TRUE(std::filesystem::is_directory(FromUtf8(path)));
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
}

TEST(FileSave, NonAsciiPath) {
    TempDir folder;
    const std::string path = folder.PathOf("病毒碼.bin");
    EXPECT_EQ(MessageOfSave(path, "x"), "");
    EXPECT_EQ(ReadWholeFile(path), "x");
}

// A disk that does not take the whole body: the old file stays byte for byte
// and nothing of the new one is left, whether the length was announced (the
// reservation may refuse it before any byte is written) or not (a write
// refuses it). DRAVENOR_TEST_SMALL_DISK names a small file system (a 64 KiB
// tmpfs that the test set-up mounts and marks with the file "small-disk");
// natively the process's file size limit gives the same refusal without one.
// A body of one write is refused only after that write was handed over, so
// the refusal shows at Commit.
TEST(FileSave, FullDiskKeepsTheOldFileAndLeavesNothingOfTheNewOne) {
    const std::string old = Bytes(5000);
    struct Case {
        std::size_t size;
        bool announced;
    };
    for (const Case& c : {Case{3 * kMiB, true}, Case{3 * kMiB, false}, Case{200000, false}}) {
        const std::string body = Bytes(c.size);
        const bool announced = c.announced;
        SCOPED_TRACE(std::to_string(c.size) + (announced ? " bytes, length announced" : " bytes, no length"));
        const char* smallDisk = std::getenv("DRAVENOR_TEST_SMALL_DISK");
        if (smallDisk != nullptr && ReadWholeFile(std::string(smallDisk) + "/small-disk").has_value()) {
            const std::string path = std::string(smallDisk) + "/LPT$670.exe";
            WriteWholeFile(path, old);
            const std::set<std::string> before = NamesIn(smallDisk);
            EXPECT_EQ(MessageOfSave(path, body, announced), "Stream write error");
            EXPECT_EQ(ReadWholeFile(path), old);
            EXPECT_EQ(NamesIn(smallDisk), before);
            std::filesystem::remove(FromUtf8(path));
            continue;
        }
#ifdef _WIN32
        GTEST_SKIP() << "no small disk (DRAVENOR_TEST_SMALL_DISK): mounting one needs root";
#else
        TempDir folder;
        const std::string path = folder.PathOf("LPT$670.exe");
        WriteWholeFile(path, old);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string message = MessageOfSave(path, body, announced);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(message, "Stream write error");
        EXPECT_EQ(ReadWholeFile(path), old);
        EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
#endif
    }
}

// Nothing exists before Open; after it the bytes go to a temporary file
// beside the target, never to the target; a save dropped before Commit (the
// transfer failed or was cancelled) deletes it.
TEST(FileSave, DroppedSaveDeletesItsTemporaryFileAndKeepsTheTarget) {
    TempDir folder;
    const std::string path = folder.PathOf("LPT$670.exe");
    const std::string old = Bytes(70000);
    WriteWholeFile(path, old);
    {
        save::FileSave file(path);
        EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
        file.Open(3 * kMiB);
        const std::string part = Bytes(kMiB);
        file.Write(part.data(), part.size());
        // Once the save lets go of the bytes, they are in the file.
        file.ReleaseBytes();
        const std::set<std::string> names = NamesIn(folder.PathOf(""));
        ASSERT_EQ(names.size(), 2u);
        const std::string temporary = *names.begin() == "LPT$670.exe" ? *names.rbegin() : *names.begin();
        EXPECT_EQ(temporary.rfind("~LPT$670.exe.", 0), 0u) << temporary;
        EXPECT_EQ(temporary.substr(temporary.size() - 5), ".part");
        // Its size only: on Windows the save holds it with share mode 0.
        EXPECT_EQ(std::filesystem::file_size(FromUtf8(folder.PathOf(temporary))), part.size());
        EXPECT_EQ(ReadWholeFile(path), old);
        // Dropped with a write still going.
        file.Write(part.data(), part.size());
    }
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
    EXPECT_EQ(ReadWholeFile(path), old);
}

// Two saves of one target keep apart: the second (refused on POSIX, where
// the first holds the target's lock) leaves the first one's temporary file
// in place, and the first still ends whole.
TEST(FileSave, ASecondSaveLeavesTheRunningOnesFile) {
    TempDir folder;
    const std::string path = folder.PathOf("LPT$670.exe");
    save::FileSave running(path);
    running.Open(std::nullopt);
    const std::set<std::string> withRunning = NamesIn(folder.PathOf(""));
    ASSERT_EQ(withRunning.size(), 1u);
    {
        save::FileSave second(path);
        try {
            second.Open(std::nullopt);
        } catch (const core::FileCreateError&) {}
        EXPECT_EQ(NamesIn(folder.PathOf("")).count(*withRunning.begin()), 1u);
    }
    running.Write("abc", 3);
    running.Commit();
    EXPECT_EQ(ReadWholeFile(path), "abc");
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
}

// The save may read a write's bytes until its next call returns, and no
// longer: a caller that refills each of two blocks as soon as the write after
// it has returned (as a download's body does) gets exactly what it wrote.
TEST(FileSave, AWritesBytesAreFreeAgainOnceTheNextWriteReturns) {
    TempDir folder;
    const std::string path = folder.PathOf("f.bin");
    std::string blocks[2] = {std::string(kMiB, '\0'), std::string(kMiB, '\0')};
    std::string expected;
    save::FileSave file(path);
    file.Open(std::nullopt);
    for (std::size_t i = 0; i < 24; ++i) {
        std::string& block = blocks[i % 2];
        const std::size_t size = kMiB - i * 1000;
        for (std::size_t at = 0; at < size; ++at) block[at] = static_cast<char>(i * 31 + at * 7 + at / 4096);
        expected.append(block, 0, size);
        file.Write(block.data(), size);
    }
    file.Commit();
    EXPECT_TRUE(ReadWholeFile(path) == expected);
}

// A body of unknown length (no reservation) and one whose announced room was
// reserved both end with exactly the bytes written.
TEST(FileSave, FileHoldsExactlyWhatWasWrittenWithOrWithoutALength) {
    const std::string body = Bytes(2 * kMiB + 777);
    for (const bool announced : {true, false}) {
        TempDir folder;
        const std::string path = folder.PathOf("f.bin");
        EXPECT_EQ(MessageOfSave(path, body, announced), "");
        EXPECT_EQ(ReadWholeFile(path), body);
    }
}

}  // namespace
}  // namespace dravenor::test
