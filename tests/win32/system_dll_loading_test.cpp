// Where the program's own DLL loads look: the system folder, and nothing else.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "app/system_dll_loading.h"

namespace dravenor::app {
namespace {

std::filesystem::path SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return std::filesystem::path(std::wstring(folder, length));
}

std::filesystem::path FolderOf(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(SystemDllLoading, TakesASystemDllFromTheSystemFolder) {
    const HMODULE loaded = LoadFromSystemFolder(L"winhttp.dll");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SameFolder(FolderOf(loaded), SystemFolder())) << FolderOf(loaded);
    ::FreeLibrary(loaded);
}

// A DLL planted in the current folder (where a download could stand) under a
// name that the system folder lacks: loaded by name it would come from there.
class PlantedDll : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        folder_ = std::filesystem::path(temp) / ("dravenor-planted-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::create_directories(folder_);
        // Any real DLL will do; the probe's hook has no entry point.
        std::filesystem::copy_file(std::filesystem::path(DRAVENOR_TEST_BINARY_DIR) / "tests/tools/probe_hook.dll",
                                   folder_ / kPlanted);
        wchar_t current[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, current);
        previous_ = current;
        ::SetCurrentDirectoryW(folder_.c_str());
    }
    void TearDown() override {
        ::SetCurrentDirectoryW(previous_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static constexpr const wchar_t* kPlanted = L"dravenor_planted.dll";
    std::filesystem::path folder_;
    std::wstring previous_;
};

TEST_F(PlantedDll, IsNotLoadedFromTheCurrentFolder) {
    // The fixture is a real trap: the plain search order finds the plant.
    const HMODULE plain = ::LoadLibraryW(kPlanted);
    ASSERT_NE(plain, nullptr);
    ::FreeLibrary(plain);
    ASSERT_EQ(::GetModuleHandleW(kPlanted), nullptr);

    EXPECT_EQ(LoadFromSystemFolder(kPlanted), nullptr);
    EXPECT_EQ(::GetModuleHandleW(kPlanted), nullptr);
}

}  // namespace
}  // namespace dravenor::app
