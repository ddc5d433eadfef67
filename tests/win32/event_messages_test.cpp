// The exe's message table as the Event Viewer reads it: FormatMessage from the
// exe, loaded as data, with the event's one insertion string. Every event's
// message gives that string back whole, whatever it holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "sys/unique_handle.h"
#include "sys/window_station.h"

namespace dravenor::app {
namespace {

struct UniqueModuleDeleter {
    void operator()(HMODULE module) const noexcept { ::FreeLibrary(module); }
};

// The message `id` of the exe's table with `insertion` as %1; nothing when the table has no such message.
std::optional<std::wstring> Formatted(HMODULE exe, DWORD id, const std::wstring& insertion) {
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insertion.c_str())};
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, exe, id, 0,
        reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    const sys::UniqueLocalBuffer owned(text);
    if (length == 0) return std::nullopt;
    return std::wstring(text, length);
}

TEST(EventMessages, EveryEventGivesItsTextBackWhole) {
    // The build folder's path is ASCII; Wine shows the Linux root as Z:.
    const std::string linuxPath = DRAVENOR_TEST_BINARY_DIR "/app/DravenorUpdate.exe";
    const std::wstring path = L"Z:" + std::wstring(linuxPath.begin(), linuxPath.end());
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, UniqueModuleDeleter> exe(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(exe) << "cannot load " << ::GetLastError();

    // The identifiers with their severity bits, as the program reports them.
    const DWORD ids[] = {0x40000001, 0x40000002, 0x40000003, 0x80000004, 0xC0000005, 0x40000006};
    const std::wstring texts[] = {
        L"\x75c5\x6bd2\x78bc\x5df2\x66f4\x65b0: 670",
        L"Socket Error # 10061\r\nConnection refused.",
        L"100% of %1 and %2, %% and %n stay as they are",
        std::wstring(2000, L'\x75c5'),
    };
    for (const DWORD id : ids) {
        for (const std::wstring& text : texts) {
            EXPECT_EQ(Formatted(exe.get(), id, text), text)
                << std::hex << "event 0x" << id << ", text of " << std::dec << text.size() << " characters";
        }
    }
    // An identifier the table lacks, or one without its severity, finds nothing.
    EXPECT_EQ(Formatted(exe.get(), 0x40000007, L"x"), std::nullopt);
    EXPECT_EQ(Formatted(exe.get(), 1, L"x"), std::nullopt);
}

TEST(WindowStation, TheTestsOwnIsVisible) {
    // The interactive station under Xvfb; the one nobody sees is the
    // end-to-end launcher's (e2e.unattended_*).
    EXPECT_TRUE(sys::WindowStationVisible());
}

}  // namespace
}  // namespace dravenor::app
