// Which names in the install folder a killed run of the program can have
// left: exactly the names the pass writes, nothing that only looks like one.
#include <gtest/gtest.h>

#include <string>

#include "core/temporary_name.h"
#include "update/leftovers.h"

namespace dravenor::update {
namespace {

TEST(Leftovers, TheProgramsOwnNamesOnly) {
    const struct {
        const char* name;
        bool leftover;
    } rows[] = {
        // Pattern packages, as "LPT$" + std::to_string(version) + ".exe".
        {"LPT$670.exe", true},
        {"lpt$670.EXE", true},  // the same name to Windows
        {"LPT$0.exe", true},
        {"LPT$-5.exe", true},
        {"LPT$2147483647.exe", true},
        {"LPT$-2147483648.exe", true},
        {"LPT$2147483648.exe", false},  // past the version's range
        {"LPT$-2147483649.exe", false},
        {"LPT$99999999999999999999.exe", false},
        {"LPT$0670.exe", false},  // never written with a leading zero
        {"LPT$-0.exe", false},
        {"LPT$-.exe", false},
        {"LPT$.exe", false},
        {"LPT$+5.exe", false},
        {"LPT$ 670.exe", false},
        {"LPT$0x29E.exe", false},
        {"LPT$670.exe.bak", false},
        {"LPT$670.ex", false},
        {"LPT$670exe", false},
        {"LPT670.exe", false},
        {"xLPT$670.exe", false},
        {"LPT$670.exe ", false},
        {"lpt$vpn.670", false},  // the installed pattern itself
        // Temporary files of a save: "~", the target's name, ".", process id, "-", serial, ".part".
        {"~server.ini.4242-1.part", true},
        {"~SERVER.INI.4242-1.PART", true},
        {"~LPT$670.exe.77-12.part", true},
        {"~LPT$-5.exe.0-1.part", true},
        {"~server.ini.4294967295-4294967295.part", true},
        {"~server.ini.4294967296-1.part", false},  // more than a process id holds
        {"~server.ini.4242-1.part.x", false},
        {"~server.ini.4242.part", false},
        {"~server.ini.4242-.part", false},
        {"~server.ini.-1.part", false},
        {"~server.ini.42a-1.part", false},
        {"~server.ini.042-1.part", false},
        {"server.ini.4242-1.part", false},
        {"~~server.ini.4242-1.part", false},
        {"~server.ini.p7s.4242-1.part", true},  // the version file's signature
        {"~server.ini.p7x.4242-1.part", false},
        {"~server.ini.p7s4242-1.part", false},
        {"~notes.txt.1-1.part", false},  // another program's temporary file
        {"~LPT$0670.exe.1-1.part", false},
        {"~setup.exe.1-1.part", false},
        // The product's own files and anything else.
        {"server.ini", false},  // the version file itself is the pass's to replace and delete
        {"server.ini.p7s", false},
        {"setup.exe", false},
        {"", false},
        {"~", false},
    };
    for (const auto& row : rows) EXPECT_EQ(IsLeftoverOfEarlierRun(row.name), row.leftover) << '"' << row.name << '"';
}

// The process that wrote a temporary file, which the sweep asks about before
// it deletes one; packages and other names name no writer.
TEST(Leftovers, ATemporaryFileNamesItsWriter) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> writer;
    } rows[] = {
        {"~server.ini.4242-1.part", 4242},
        {"~LPT$670.exe.77-12.part", 77},
        {"~server.ini.0-1.part", 0},
        {"~server.ini.4294967295-4294967295.part", 4294967295u},
        {"~server.ini.4294967296-1.part", std::nullopt},
        {"~server.ini.4242-1.part.x", std::nullopt},
        {"LPT$670.exe", std::nullopt},
        {"~notes.txt.1-1.part", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(TemporaryFileProcess(row.name), row.writer) << '"' << row.name << '"';
}

// The save writes its temporary file's name by one rule and the sweep reads
// it by that rule's pieces: every name the save can write is one the sweep
// takes, with its writer, in the folder's and the target's letter case.
TEST(Leftovers, TheSweepReadsWhatTheSaveWrites) {
    const struct {
        std::string target;
        std::size_t nameStart;
        unsigned long processId;
        unsigned long serial;
    } rows[] = {
        {"C:\\Program Files\\Dravenor\\server.ini", 26, 4242, 1},
        {"C:\\Dravenor\\server.ini.p7s", 12, 0, 4294967295ul},
        {"C:\\Dravenor\\LPT$670.exe", 12, 4294967295ul, 12},
        {"C:\\Dravenor\\lpt$-2147483648.EXE", 12, 7, 2},
    };
    for (const auto& row : rows) {
        const std::string path = core::TemporaryNameFor(row.target, row.nameStart, row.processId, row.serial);
        const std::string name = path.substr(row.nameStart);
        EXPECT_EQ(TemporaryFileProcess(name), std::optional<std::uint32_t>(row.processId)) << name;
        EXPECT_TRUE(IsLeftoverOfEarlierRun(name)) << name;
    }
}

}  // namespace
}  // namespace dravenor::update
