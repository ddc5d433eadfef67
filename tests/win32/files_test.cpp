// The presence test of installed-pattern files and the INI reading, on real
// files in a scratch folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/profile.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

// Gives a test a folder of its own under the temporary path, so that the presence, listing and INI
// functions work on real files. GoogleTest builds a new fixture object for each test and runs
// SetUp before it and TearDown after it; folder_ links the two, and Path, Write and SetWriteTime
// build on it. The aliases further down only give the same fixture other suite names. The tests of
// SystemErrorText and Hex32 need no folder and stand apart.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its path with a backslash, so the name is appended directly. The
        // process id and the test's name keep parallel runs out of each other's folder.
        folder_ = Narrow(temp) + "dravenor-files-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::CreateDirectoryW(Widen(folder_).c_str(), nullptr);
    }
    void TearDown() override {
        std::wstring pattern = Widen(folder_) + L"\\*";
        WIN32_FIND_DATAW entry;
        UniqueFindHandle search(::FindFirstFileW(pattern.c_str(), &entry));
        if (search) {
            do {
                std::wstring name = Widen(folder_) + L"\\" + entry.cFileName;
                // RemoveDirectoryW takes only an empty folder, so a test that puts a file into a
                // subfolder has to delete that file itself.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    ::RemoveDirectoryW(name.c_str());
                else
                    ::DeleteFileW(name.c_str());
            } while (::FindNextFileW(search.Get(), &entry));
        }
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        search.Reset();
        ::RemoveDirectoryW(Widen(folder_).c_str());
    }
    std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
    void Write(const std::string& name, const std::string& content) const {
        // Binary mode keeps the line ends as the test wrote them. The temporary stream closes at
        // the end of the statement, so the content is on disk before the code under test opens the
        // file; an existing file is replaced.
        std::ofstream(Widen(Path(name)).c_str(), std::ios::binary) << content;
    }
    void SetWriteTime(const std::string& name, WORD year) const {
        SYSTEMTIME time{};
        time.wYear = year;
        // Noon in the middle of June keeps the year the same in every time zone.
        time.wMonth = 6;
        time.wDay = 15;
        time.wHour = 12;
        FILETIME utc;
        ASSERT_TRUE(::SystemTimeToFileTime(&time, &utc));
        UniqueFileHandle file(
            ::CreateFileW(Widen(Path(name)).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(file);
        ASSERT_TRUE(::SetFileTime(file.Get(), nullptr, nullptr, &utc));
    }

    std::string folder_;
};

using FilePresence = ScratchFolder;

TEST_F(FilePresence, FileIsPresentRegardlessOfLetterCase) {
    Write("lpt$vpn.670", "x");
    EXPECT_TRUE(FilePresent(Path("lpt$vpn.670")));
    EXPECT_TRUE(FilePresent(Path("LPT$VPN.670")));
    EXPECT_FALSE(FilePresent(Path("lpt$vpn.671")));
}

TEST_F(FilePresence, SuffixesOfThePresentFilesOnly) {
    Write("lpt$vpn.671", "x");
    Write("LPT$VPN.672", "x");
    Write("lpt$vpn.950", "x");
    SetWriteTime("lpt$vpn.950", 1979);  // before the DOS range: absent
    ::CreateDirectoryW(Widen(Path("lpt$vpn.900")).c_str(), nullptr);
    Write("lpt$vpn.abc", "x");
    Write("other.673", "x");
    // A suffix is whatever follows the prefix, digits or not, so "abc" is returned too. Of the
    // others, 950 drops out by its date, 900 as a folder and other.673 by its prefix.
    std::vector<std::string> found = PresentSuffixes(Path("lpt$vpn."));
    // Sorted because the test does not count on an order of the results.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"671", "672", "abc"}));
    // The prefix may end inside a name: the pattern names of an install path without a separator.
    Write("Dravenorlpt$vpn.674", "x");
    EXPECT_EQ(PresentSuffixes(Path("Dravenorlpt$vpn.")), std::vector<std::string>{"674"});
    EXPECT_EQ(PresentSuffixes(Path("no-such-folder\\lpt$vpn.")), std::vector<std::string>{});
}

TEST_F(FilePresence, DirectoryMissingFolderAndOldFilesCountAsAbsent) {
    ::CreateDirectoryW(Widen(Path("lpt$vpn.1")).c_str(), nullptr);
    EXPECT_FALSE(FilePresent(Path("lpt$vpn.1")));
    EXPECT_FALSE(FilePresent(Path("no-such-folder\\lpt$vpn.1")));
    EXPECT_FALSE(FilePresent(""));

    Write("lpt$vpn.2", "x");
    SetWriteTime("lpt$vpn.2", 1979);
    EXPECT_FALSE(FilePresent(Path("lpt$vpn.2")));
    // Only the write time changes between the two checks: 1979 and 1981 lie on either side of
    // 1980, where DOS dates begin.
    SetWriteTime("lpt$vpn.2", 1981);
    EXPECT_TRUE(FilePresent(Path("lpt$vpn.2")));
}

using FolderListing = ScratchFolder;

TEST_F(FolderListing, TheFilesDirectlyInTheFolderByTheirLongNames) {
    Write("LPT$670.exe", "x");
    Write("~server.ini.12-1.part", "x");
    Write("a long name that has a short one.txt", "x");
    ::CreateDirectoryW(Widen(Path("LPT$671.exe")).c_str(), nullptr);  // a folder of a package's name is none
    ::CreateDirectoryW(Widen(Path("inner")).c_str(), nullptr);
    // Must not show up in the result: the listing does not descend into subfolders.
    std::ofstream(Widen(Path("inner\\LPT$672.exe")).c_str()) << "x";
    std::vector<std::string> names = FileNamesIn(folder_);
    std::sort(names.begin(), names.end());
    // In byte order, 'L' (0x4C) comes before 'a' (0x61) and '~' (0x7E).
    EXPECT_EQ(names, (std::vector<std::string>{"LPT$670.exe", "a long name that has a short one.txt",
                                               "~server.ini.12-1.part"}));
    ::DeleteFileW(Widen(Path("inner\\LPT$672.exe")).c_str());
    EXPECT_EQ(FileNamesIn(Path("no-such-folder")), std::vector<std::string>{});
}

using ProfileReading = ScratchFolder;

TEST_F(ProfileReading, VersionKeyByTheReaderRules) {
    struct Case {
        const char* content;
        const char* text;
    };
    // Section and key match in either letter case, and the value comes back as text: "0x4D2" is
    // not turned into 1234. A key under another section does not count.
    const Case cases[] = {
        {"[PATTERN]\r\nVersion=1234\r\n", "1234"},
        {"[pattern]\nversion=0x4D2\n", "0x4D2"},
        {"[OTHER]\r\nVersion=1234\r\n[PATTERN]\r\nName=x\r\n", ""},
        {"<html><body>Please log in</body></html>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Each round overwrites the same file, so content kept from the round before would show as
        // a wrong value.
        Write("server.ini", c.content);
        EXPECT_EQ(ReadProfileString(Path("server.ini"), "PATTERN", "Version"), c.text) << c.content;
    }
    // A missing file reads like a missing key: both give an empty string.
    EXPECT_EQ(ReadProfileString(Path("missing.ini"), "PATTERN", "Version"), "");
}

TEST_F(ProfileReading, LongValueIsCutAt2047Characters) {
    Write("server.ini", "[PATTERN]\nVersion=" + std::string(3000, '7') + "\n");
    // The long value is shortened, not refused: of 3000 digits the last 953 are lost.
    EXPECT_EQ(ReadProfileString(Path("server.ini"), "PATTERN", "Version").size(), 2047u);
}

}  // namespace
}  // namespace dravenor::sys

namespace dravenor::sys {
namespace {

TEST(SystemErrorText, FillsTheFileNameAndDropsOtherInserts) {
    const std::string text = SystemErrorText(ERROR_BAD_EXE_FORMAT, "C:\\x\\LPT$1.exe");
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    // The system's text for this error holds %1, which has to be replaced by the path.
    EXPECT_NE(text.find("C:\\x\\LPT$1.exe"), std::string::npos) << text;
    EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND).find('%'), std::string::npos);
    // System messages end with a line break, which has to be gone here.
    EXPECT_NE(SystemErrorText(ERROR_FILE_NOT_FOUND).back(), '\n');
}

// A status code as the failure messages show it: eight upper-case hex
// digits, whatever its size.
TEST(Hex32, EightUpperCaseDigits) {
    EXPECT_EQ(Hex32(0), "0x00000000");
    EXPECT_EQ(Hex32(0xabc), "0x00000ABC");
    EXPECT_EQ(Hex32(0x80090325), "0x80090325");
    EXPECT_EQ(Hex32(0xFFFFFFFF), "0xFFFFFFFF");
}

}  // namespace
}  // namespace dravenor::sys
