// The platform's check-run-wait of a package: the check runs on a worker
// while the window's thread waits, and a close request meanwhile ends it.
#include "app/system_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <stop_token>
#include <string>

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
        ::RemoveDirectoryW(sys::Widen(folder_).c_str());
    }
    const std::string& Path() const { return path_; }
    bool Ran() const {
        return ::GetFileAttributesW(sys::Widen(folder_ + "\\package-ran.log").c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::string folder_;
    std::string path_;
};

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
    const core::Cancellation none;
    {
        const ProductKey product(L"D:\\Kestrum\\Dravenor");
        // No ProductInstalled() before it: nothing is left open between the two.
        EXPECT_EQ(SystemPlatform(none).InstallPath(), "D:\\Kestrum\\Dravenor");
        SystemPlatform platform(none);
        EXPECT_TRUE(platform.ProductInstalled());
        EXPECT_EQ(platform.InstallPath(), "D:\\Kestrum\\Dravenor");
        EXPECT_EQ(platform.InstallPath(), "D:\\Kestrum\\Dravenor");
    }
    // The key gone between the two: not installed, and no path.
    SystemPlatform platform(none);
    EXPECT_FALSE(platform.ProductInstalled());
    EXPECT_EQ(platform.InstallPath(), "");
}

TEST(SystemPlatformCheck, ARefusedPackageIsReportedAndLetGo) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_LOOP);
    int waits = 0;
    const core::Cancellation counting(std::stop_token(), [&waits] { ++waits; });
    SystemPlatform platform(counting);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *core::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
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
    EXPECT_THROW(platform.CheckRunWait(package.Path(), *core::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670),
                 core::UpdateCancelled);
    EXPECT_FALSE(package.Ran());
    // The worker has ended and holds the file no longer: the pass can delete it.
    EXPECT_TRUE(::DeleteFileW(sys::Widen(package.Path()).c_str())) << ::GetLastError();
}

TEST(SystemPlatformCheck, AGoodPackageIsCheckedStartedAndWaitedFor) {
    PlacedPackage package(DRAVENOR_TEST_PACKAGE_GOOD);
    const core::Cancellation nobodyWatches;
    SystemPlatform platform(nobodyWatches);
    EXPECT_EQ(platform.CheckRunWait(package.Path(), *core::SignerPins::Parse(DRAVENOR_SIGNER_PINS), 670).kind,
              update::PackageOutcome::Kind::kRan);
    EXPECT_TRUE(package.Ran());
}

}  // namespace
}  // namespace dravenor::app
