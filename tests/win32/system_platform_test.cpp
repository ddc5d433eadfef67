// The platform's check-run-wait of a package: the check runs on a worker
// while the window's thread waits, and a close request meanwhile ends it.
#include "app/system_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string>

#include "build_config.h"
#include "core/cancellation.h"
#include "core/exception.h"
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
        folder_ = sys::Narrow(temp) + "dravenor-platform-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::CreateDirectoryW(sys::Widen(folder_).c_str(), nullptr);
        path_ = folder_ + "\\LPT$670.exe";
        EXPECT_TRUE(::CopyFileW(sys::Widen(source).c_str(), sys::Widen(path_).c_str(), FALSE));
    }
    ~PlacedPackage() {
        ::DeleteFileW(sys::Widen(path_).c_str());
        ::DeleteFileW(sys::Widen(folder_ + "\\package-ran.log").c_str());
        ::DeleteFileW(sys::Widen(folder_ + "\\lpt$vpn.670").c_str());
        ::DeleteFileW(sys::Widen(folder_ + "\\package-exit-code").c_str());
        ::RemoveDirectoryW(sys::Widen(folder_).c_str());
    }
    const std::string& Path() const { return path_; }
    // The package installs nothing and ends with this code (tests/packages/test_package.cpp).
    void FailWith(const char* code) const {
        HANDLE file = ::CreateFileW(sys::Widen(folder_ + "\\package-exit-code").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        ::WriteFile(file, code, static_cast<DWORD>(std::strlen(code)), &written, nullptr);
        ::CloseHandle(file);
    }
    bool Ran() const {
        return ::GetFileAttributesW(sys::Widen(folder_ + "\\package-ran.log").c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::string folder_;
    std::string path_;
};

TEST(SystemPlatformCheck, ARefusedPackageIsReportedAndLetGo) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_LOOP);
    int waits = 0;
    const core::Cancellation counting(std::stop_token(), [&waits] { ++waits; });
    SystemPlatform platform(counting);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kSignatureInvalid);
    EXPECT_GT(waits, 0) << "the loop's check takes longer than one 50 ms wait";
    EXPECT_FALSE(package.Ran());
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << ::GetLastError();
}

TEST(SystemPlatformCheck, ACloseRequestDuringTheCheckCancelsOnceTheFileIsLetGo) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_LOOP);
    // The user closes the window at the first checkpoint of the wait.
    std::stop_source stop;
    const core::Cancellation closing(stop.get_token(), [&stop] { stop.request_stop(); });
    SystemPlatform platform(closing);
    EXPECT_THROW(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670),
                 core::UpdateCancelled);
    EXPECT_FALSE(package.Ran());
    // The worker has ended and holds the file no longer: the pass can delete it.
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << ::GetLastError();
}

TEST(SystemPlatformCheck, AGoodPackageIsCheckedStartedAndWaitedFor) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kRan);
    EXPECT_TRUE(package.Ran());
}

TEST(SystemPlatformCheck, TheRunTellsThePackagesExitCode) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    package.FailWith("5");
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches);
    const update::PackageOutcome outcome =
        platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670);
    EXPECT_EQ(outcome.kind, update::PackageOutcome::Kind::kRan);
    EXPECT_EQ(outcome.exitCode, 5u);
}

// The build's DRAVENOR_PACKAGE_NAME_RULE decides whether a package without a
// version resource runs: this test holds in a build of either value.
TEST(SystemPlatformCheck, APackageThatNamesNoVersionRunsOnlyWhenTheBuildAllowsIt) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_UNNAMED);
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches);
    const auto kind =
        platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind;
    std::printf("DRAVENOR_PACKAGE_NAME_REQUIRED=%d\n", DRAVENOR_PACKAGE_NAME_REQUIRED);
    if (DRAVENOR_PACKAGE_NAME_REQUIRED) {
        EXPECT_EQ(kind, update::PackageOutcome::Kind::kSignatureInvalid);
        EXPECT_FALSE(package.Ran());
    } else {
        EXPECT_EQ(kind, update::PackageOutcome::Kind::kRan);
        EXPECT_TRUE(package.Ran());
    }
}

TEST(SystemPlatformCheck, APackageThatNamesAnotherVersionNeverRuns) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_NAMED_669);
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kSignatureInvalid);
    EXPECT_FALSE(package.Ran());
}

}  // namespace
}  // namespace dravenor::app
