// Where the program's own DLL loads look: the system folder, and nothing
// else, also for a DLL mapped ahead on a thread of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <winternl.h>

#include <filesystem>
#include <string>

#include "app/system_dll_loading.h"
#include "sys/unique_handle.h"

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

// The loader's own report of each DLL it maps (ntdll's DLL notification),
// so that a load on another thread is awaited as an event, not polled for.
struct DllNotificationData {
    ULONG flags;
    const UNICODE_STRING* fullDllName;
    const UNICODE_STRING* baseDllName;
    void* dllBase;
    ULONG sizeOfImage;
};
using DllNotification = void(NTAPI*)(ULONG reason, const DllNotificationData* data, void* context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification callback, void* context, void** cookie);
using UnregisterDllNotification = LONG(NTAPI*)(void* cookie);
constexpr ULONG kDllLoaded = 1;

class LoadWatch {
public:
    explicit LoadWatch(const wchar_t* dll) : dll_(dll), loaded_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        const auto registerNotification = reinterpret_cast<RegisterDllNotification>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrRegisterDllNotification")));
        unregister_ = reinterpret_cast<UnregisterDllNotification>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
        if (registerNotification && unregister_) registerNotification(0, &Notified, this, &cookie_);
    }
    ~LoadWatch() {
        if (cookie_) unregister_(cookie_);
    }
    bool Watching() const { return cookie_ != nullptr; }
    bool WaitLoaded(DWORD limitMs) const { return ::WaitForSingleObject(loaded_.Get(), limitMs) == WAIT_OBJECT_0; }

private:
    static void NTAPI Notified(ULONG reason, const DllNotificationData* data, void* context) {
        auto& watch = *static_cast<LoadWatch*>(context);
        if (reason != kDllLoaded) return;
        const UNICODE_STRING& name = *data->baseDllName;
        if (::CompareStringOrdinal(name.Buffer, name.Length / sizeof(wchar_t), watch.dll_, -1, TRUE) == CSTR_EQUAL)
            ::SetEvent(watch.loaded_.Get());
    }

    const wchar_t* dll_;
    sys::UniqueHandle loaded_;
    UnregisterDllNotification unregister_ = nullptr;
    void* cookie_ = nullptr;
};

TEST(SystemDllLoading, LoadsADllAheadFromTheSystemFolder) {
    // The DLL the program maps ahead; nothing in this test process has it yet.
    ASSERT_EQ(::GetModuleHandleW(L"winhttp.dll"), nullptr);
    const LoadWatch watch(L"winhttp.dll");
    ASSERT_TRUE(watch.Watching());
    LoadSystemDllAhead(L"winhttp.dll");
    ASSERT_TRUE(watch.WaitLoaded(10000));
    // The notification comes while the other thread holds the loader lock,
    // which the look-up waits for: the load is complete when it answers.
    const HMODULE loaded = ::GetModuleHandleW(L"winhttp.dll");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SameFolder(FolderOf(loaded), SystemFolder())) << FolderOf(loaded);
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
