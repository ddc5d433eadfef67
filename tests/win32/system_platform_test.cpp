// The platform's check-run-wait of a package: the check runs on a thread of
// its own while the pass waits for it or the stop, whichever comes first.
#include "app/system_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>
#include <thread>

#include "build_config.h"
#include "core/cancellation.h"
#include "core/exception.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "test_packages.h"

namespace dravenor::app {
namespace {

// A copy of a test package under the name the updater gives it, in a fresh folder.
class PlacedPackage {
public:
    explicit PlacedPackage(const char* source) {
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');  // a parameterised test's name holds a slash
        folder_ = sys::Narrow(temp) + "dravenor-platform-" + std::to_string(::GetCurrentProcessId()) + "-" + test;
        ::CreateDirectoryW(sys::Widen(folder_).c_str(), nullptr);
        path_ = folder_ + "\\LPT$670.exe";
        EXPECT_TRUE(::CopyFileW(sys::Widen(source).c_str(), sys::Widen(path_).c_str(), FALSE));
    }
    ~PlacedPackage() {
        ::DeleteFileW(sys::Widen(path_).c_str());
        for (const char* control : kControls) ::DeleteFileW(sys::Widen(folder_ + "\\" + control).c_str());
        ::RemoveDirectoryW(sys::Widen(folder_).c_str());
    }
    const std::string& Path() const { return path_; }
    // The package installs nothing and ends with this code (tests/packages/test_package.cpp).
    void FailWith(const char* code) const { Control("package-exit-code", code); }
    // The package sleeps this long before it goes on.
    void DelayBy(const char* milliseconds) const { Control("package-delay-ms", milliseconds); }
    // The package hands over to a child of its own file and ends; the child
    // installs after this long.
    void HandOverToAChildAfter(const char* milliseconds) const { Control("package-child-delay-ms", milliseconds); }
    bool Ran() const { return Exists("package-ran.log"); }
    bool Installed() const { return Exists("lpt$vpn.670"); }
    bool ChildEnded() const { return Exists("package-child-ended"); }

private:
    static constexpr const char* kControls[] = {"package-ran.log",        "lpt$vpn.670",
                                                "package-exit-code",      "package-delay-ms",
                                                "package-child-delay-ms", "package-child-ended"};
    void Control(const char* name, const char* text) const {
        HANDLE file = ::CreateFileW(sys::Widen(folder_ + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    0, nullptr);
        DWORD written = 0;
        ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        ::CloseHandle(file);
    }
    bool Exists(const char* name) const {
        return ::GetFileAttributesW(sys::Widen(folder_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::string folder_;
    std::string path_;
};

using Clock = std::chrono::steady_clock;

// The test build's limit of a package's run, for the cases that never reach it.
constexpr std::uint32_t kRunLimitSeconds = DRAVENOR_MAX_PACKAGE_RUN_S;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Deletes the file once nothing holds it any longer (a check left behind by
// a stop lets go when it ends); false when it is still held after 30 s.
bool DeletedOnceLetGo(const std::string& path) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::DeleteFileW(sys::Widen(path).c_str())) return true;
        ::Sleep(100);
    }
    return false;
}

// The product's key in the 32-bit view, as its installer writes it; removed again.
class ProductKey {
public:
    explicit ProductKey(const wchar_t* installPath) {
        sys::UniqueHKey key;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                                    key.Put(), nullptr),
                  ERROR_SUCCESS);
        const DWORD bytes = static_cast<DWORD>((std::wcslen(installPath) + 1) * sizeof(wchar_t));
        EXPECT_EQ(::RegSetValueExW(key.Get(), L"Application Path", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(installPath), bytes),
                  ERROR_SUCCESS);
    }
    ~ProductKey() { Remove(); }
    static void Remove() { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPath, KEY_WOW64_32KEY, 0); }

private:
    static constexpr wchar_t kPath[] = L"Software\\KestrumWare\\Dravenor";
};

TEST(SystemPlatformRegistry, TheInstallPathIsReadOnItsOwn) {
    const sys::PackageNameRule rule = sys::PackageNameRule::kRequired;
    {
        const ProductKey product(L"D:\\Kestrum\\Dravenor");
        // No ProductInstalled() before it: nothing is left open between the two.
        EXPECT_EQ(SystemPlatform(core::Cancellation{}, rule, kRunLimitSeconds).InstallPath(), "D:\\Kestrum\\Dravenor");
        SystemPlatform platform(core::Cancellation{}, rule, kRunLimitSeconds);
        EXPECT_TRUE(platform.ProductInstalled());
        EXPECT_EQ(platform.InstallPath(), "D:\\Kestrum\\Dravenor");
        EXPECT_EQ(platform.InstallPath(), "D:\\Kestrum\\Dravenor");
    }
    // The key gone between the two: not installed, and no path.
    SystemPlatform platform(core::Cancellation{}, rule, kRunLimitSeconds);
    EXPECT_FALSE(platform.ProductInstalled());
    EXPECT_EQ(platform.InstallPath(), "");
}

TEST(SystemPlatformCheck, ARefusedPackageIsReportedAndLetGo) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_LOOP);
    const core::StopSource nobodyStops;
    SystemPlatform platform(nobodyStops.Token(), sys::PackageNameRule::kRequired, kRunLimitSeconds);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kSignatureInvalid);
    EXPECT_FALSE(package.Ran());
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << ::GetLastError();
}

TEST(SystemPlatformCheck, AStopDuringTheCheckEndsTheWaitAtOnce) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_LOOP);
    core::StopSource stop;
    std::atomic<Clock::rep> stoppedAt{0};
    std::thread closing([&] {
        ::Sleep(30);  // the check has begun
        stoppedAt = Clock::now().time_since_epoch().count();
        stop.RequestStop();
    });
    SystemPlatform platform(stop.Token(), sys::PackageNameRule::kRequired, kRunLimitSeconds);
    EXPECT_THROW(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670),
                 core::UpdateCancelled);
    const Clock::time_point ended = Clock::now();
    closing.join();
    // At most the grace for a check that is nearly done, however long the check.
    EXPECT_LT(std::chrono::duration<double>(ended - Clock::time_point(Clock::duration(stoppedAt.load()))).count(), 0.7);
    EXPECT_FALSE(package.Ran());
    EXPECT_TRUE(DeletedOnceLetGo(package.Path()));
}

TEST(SystemPlatformCheck, AStopBeforeTheCheckStartsNothingAndHoldsNothing) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    core::StopSource stop;
    stop.RequestStop();
    SystemPlatform platform(stop.Token(), sys::PackageNameRule::kRequired, kRunLimitSeconds);
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670),
                 core::UpdateCancelled);
    EXPECT_LT(SecondsSince(start), 0.1);
    EXPECT_FALSE(package.Ran());
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << ::GetLastError();
}

TEST(SystemPlatformCheck, AGoodPackageIsCheckedStartedAndWaitedFor) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    SystemPlatform platform(core::Cancellation{}, sys::PackageNameRule::kRequired, kRunLimitSeconds);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kRan);
    EXPECT_TRUE(package.Ran());
}

TEST(SystemPlatformCheck, TheRunTellsThePackagesExitCode) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    package.FailWith("5");
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches, sys::PackageNameRule::kRequired, kRunLimitSeconds);
    const update::PackageOutcome outcome =
        platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670);
    EXPECT_EQ(outcome.kind, update::PackageOutcome::Kind::kRan);
    EXPECT_EQ(outcome.exitCode, 5u);
}

// A self-extractor that hands over to a child and ends at once: the run is
// over when the child is, and the exit code is the package's own.
TEST(SystemPlatformRun, TheRunEndsWithTheLastProcessThePackageStarted) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    package.HandOverToAChildAfter("1500");
    SystemPlatform platform(core::Cancellation{}, sys::PackageNameRule::kRequired, kRunLimitSeconds);
    const update::PackageOutcome outcome =
        platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670);
    EXPECT_EQ(outcome.kind, update::PackageOutcome::Kind::kRan);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_TRUE(package.ChildEnded());
    EXPECT_TRUE(package.Installed());
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << "nothing runs from it any more";
}

// A package that never ends, or whose child never does: at the limit every
// process of it is ended, and its file can go at once.
TEST(SystemPlatformRun, ATreeStillRunningAtTheLimitIsEndedWhole) {
    for (const bool inTheChild : {false, true}) {
        PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
        if (inTheChild) {
            package.HandOverToAChildAfter("600000");
        } else {
            package.DelayBy("600000");
        }
        SystemPlatform platform(core::Cancellation{}, sys::PackageNameRule::kRequired, 1);
        const Clock::time_point start = Clock::now();
        const update::PackageOutcome outcome =
            platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670);
        EXPECT_EQ(outcome.kind, update::PackageOutcome::Kind::kRanTooLong) << inTheChild;
        EXPECT_EQ(outcome.runLimitSeconds, 1u);
        EXPECT_GE(SecondsSince(start), 1.0);
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_FALSE(package.Installed());
        EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << "a process still runs from it";
    }
}

// A package without a version resource runs only under the relaxed rule; one
// that names another version runs under neither.
struct NameRuleRow {
    const char* name;
    const char* package;
    sys::PackageNameRule rule;
    bool runs;
};

void PrintTo(const NameRuleRow& row, std::ostream* out) { *out << row.name; }

class SystemPlatformNameRule : public testing::TestWithParam<NameRuleRow> {};

TEST_P(SystemPlatformNameRule, DecidesWhetherThePackageStarts) {
    PlacedPackage package(GetParam().package);
    SystemPlatform platform(core::Cancellation{}, GetParam().rule, kRunLimitSeconds);
    const auto kind =
        platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind;
    EXPECT_EQ(kind,
              GetParam().runs ? update::PackageOutcome::Kind::kRan : update::PackageOutcome::Kind::kSignatureInvalid);
    EXPECT_EQ(package.Ran(), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(Rules, SystemPlatformNameRule,
                         testing::Values(NameRuleRow{"UnnamedRequired", DRAVENOR_TEST_PACKAGE_UNNAMED,
                                                     sys::PackageNameRule::kRequired, false},
                                         NameRuleRow{"UnnamedWhenPresent", DRAVENOR_TEST_PACKAGE_UNNAMED,
                                                     sys::PackageNameRule::kWhenPresent, true},
                                         NameRuleRow{"OtherVersionRequired", DRAVENOR_TEST_PACKAGE_NAMED_669,
                                                     sys::PackageNameRule::kRequired, false},
                                         NameRuleRow{"OtherVersionWhenPresent", DRAVENOR_TEST_PACKAGE_NAMED_669,
                                                     sys::PackageNameRule::kWhenPresent, false}),
                         [](const testing::TestParamInfo<NameRuleRow>& param) { return param.param.name; });

}  // namespace
}  // namespace dravenor::app
