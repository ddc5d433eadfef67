// The save of a download buffer, directly: the cases that need no server.
#include <gtest/gtest.h>

#include "core/exception.h"
#include "sys/file_save.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

std::string MessageOfSave(const std::string& path, const std::string& content) {
    try {
        sys::SaveToFile(path, content.data(), content.size());
    } catch (const Exception& error) {
        return error.Message();
    }
    return "";
}

TEST(SaveToFile, EmptyBufferLeavesAnEmptyFile) {
    TempDir folder;
    const std::string path = folder.PathOf("empty.bin");
    WriteWholeFile(path, "old");
    EXPECT_EQ(MessageOfSave(path, ""), "");
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST(SaveToFile, BinaryContentKeptExactly) {
    TempDir folder;
    const std::string path = folder.PathOf("bytes.bin");
    std::string content;
    for (int i = 0; i < 256 * 4; ++i) content.push_back(static_cast<char>(i));
    content += "\r\n\n\r";
    EXPECT_EQ(MessageOfSave(path, content), "");
    EXPECT_EQ(ReadWholeFile(path), content);
}

TEST(SaveToFile, PathsThatCannotBeCreated) {
    TempDir folder;
    for (const std::string& path : {folder.PathOf("no-such-folder/x.bin"), folder.PathOf("")}) {
        EXPECT_EQ(MessageOfSave(path, "abc"), "Cannot create file " + path);
    }
}

TEST(SaveToFile, FileHeldByAnotherHandleIsLeftAlone) {
    TempDir folder;
    const std::string path = folder.PathOf("held.bin");
    WriteWholeFile(path, "kept");
    {
        HeldFile holder(path);
        ASSERT_TRUE(holder.IsHeld());
        EXPECT_EQ(MessageOfSave(path, "new"), "Cannot create file " + path);
        EXPECT_EQ(ReadWholeFile(path), "kept");
    }
    EXPECT_EQ(MessageOfSave(path, "new"), "");
    EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST(SaveToFile, NonAsciiPath) {
    TempDir folder;
    const std::string path = folder.PathOf("病毒碼.bin");
    EXPECT_EQ(MessageOfSave(path, "x"), "");
    EXPECT_EQ(ReadWholeFile(path), "x");
}

}  // namespace
}  // namespace dravenor::test
