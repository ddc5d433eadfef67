// The installation check's registry rules, on real registry contents that
// each case writes under a scratch key of HKEY_CURRENT_USER.
#include "sys/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/exception.h"

namespace dravenor::sys {
namespace {

// Each test has a key of its own, as CTest runs the tests side by side.
std::string ScratchKeyPath() {
    // The test info is null outside a running test, so this may only run inside one. Everything
    // made within one test shares this path, so two ScratchKey objects must not be alive together:
    // the second would delete the first one's tree.
    return std::string("Software\\DravenorTests\\Registry\\") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}
std::wstring ScratchKeyPathW() {
    const std::string path = ScratchKeyPath();  // ASCII
    return std::wstring(path.begin(), path.end());
}

class ScratchKey {
public:
    ScratchKey() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.Put(),
                          nullptr);
    }
    ~ScratchKey() {
        // Closed first, because Windows removes a deleted key only once its last open handle is
        // gone.
        key_.Reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    void Set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetValueExW(key_.Get(), L"Application Path", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    void SetText(DWORD type, const std::wstring& text, bool withNul = true) {
        // The registry counts bytes, not characters: "C:\NoNul" has 8 characters, so it is stored
        // as 16 bytes without its NUL and as 18 with it.
        Set(type, text.c_str(), static_cast<DWORD>((text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t)));
    }

private:
    const std::wstring path_ = ScratchKeyPathW();
    UniqueHKey key_;
};

// Opens the key afresh, so it sees what the registry holds and not the writing handle. A missing
// key is recorded as a failure and gives a text no row expects; an exception from ReadString
// passes on to the caller, which FailureOf relies on.
std::string Read() {
    const std::optional<RegistryKey> key = RegistryKey::OpenReadOnly(HKEY_CURRENT_USER, ScratchKeyPath());
    EXPECT_TRUE(key);
    return key ? key->ReadString("Application Path") : "(no key)";
}

std::string FailureOf(DWORD type, const void* data, DWORD size) {
    ScratchKey key;
    key.Set(type, data, size);
    try {
        Read();
    } catch (const core::RegistryError& failure) {
        return failure.Message();
    }
    return "(no failure)";
}

TEST(Registry, MissingKeyDoesNotOpen) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKeyPathW().c_str());
    EXPECT_FALSE(RegistryKey::OpenReadOnly(HKEY_CURRENT_USER, ScratchKeyPath()));
}

struct TextCase {
    const char* name;
    DWORD type;
    std::wstring stored;
    bool withNul;
    std::string read;
};

TEST(Registry, StringValuesAreReadUnaltered) {
    // The row with the inner NUL needs the explicit length 6: built from the literal alone, the
    // string would end at the NUL. SetText then stores 7 characters, and the read must stop after
    // the first 4.
    const TextCase cases[] = {
        {"plain REG_SZ", REG_SZ, L"D:\\Apps\\Scanner", true, "D:\\Apps\\Scanner"},
        {"expandable stays unexpanded", REG_EXPAND_SZ, L"%ProgramFiles%\\Scanner", true, "%ProgramFiles%\\Scanner"},
        {"trailing backslash kept", REG_SZ, L"C:\\Kestrum\\", true, "C:\\Kestrum\\"},
        {"stored without its NUL", REG_SZ, L"C:\\NoNul", false, "C:\\NoNul"},
        {"text stops at an inner NUL", REG_SZ, std::wstring(L"C:\\A\0B", 6), true, "C:\\A"},
        {"non-ASCII text", REG_SZ, L"C:\\防毒\\Dravenor", true, "C:\\防毒\\Dravenor"},
        {"empty text", REG_SZ, L"", true, ""},
    };
    for (const auto& c : cases) {
        ScratchKey key;
        key.SetText(c.type, c.stored, c.withNul);
        EXPECT_EQ(Read(), c.read) << c.name;
    }
}

TEST(Registry, MissingValueOrZeroBytesGiveEmptyText) {
    {
        ScratchKey key;
        EXPECT_EQ(Read(), "");
    }
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ}) {
        ScratchKey key;
        // No bytes means empty text even for the types that fail with data in
        // OtherTypesFailWithTheValueName, so the size has to count before the type does.
        key.Set(type, nullptr, 0);
        EXPECT_EQ(Read(), "") << "type " << type;
    }
}

TEST(Registry, OtherTypesFailWithTheValueName) {
    const DWORD four = 4;
    // sizeof takes in the literal's own closing NUL, which together with the written one forms the
    // double NUL that ends a REG_MULTI_SZ list.
    const wchar_t multi[] = L"C:\\A\0C:\\B\0";
    const BYTE binary[] = {1, 2, 3};
    EXPECT_EQ(FailureOf(REG_DWORD, &four, sizeof four), "Invalid data type for 'Application Path'");
    EXPECT_EQ(FailureOf(REG_MULTI_SZ, multi, sizeof multi), "Invalid data type for 'Application Path'");
    EXPECT_EQ(FailureOf(REG_BINARY, binary, sizeof binary), "Invalid data type for 'Application Path'");
}

TEST(Registry, The32BitViewDoesNotSeeA64BitOnlyKey) {
    const wchar_t path[] = L"Software\\DravenorTests\\OnlyIn64";
    UniqueHKey written;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                written.Put(), nullptr),
              ERROR_SUCCESS);
    written.Reset();
    // Expectations, not assertions, so that the key is deleted below even when one fails. The path
    // lies under HKEY_LOCAL_MACHINE, so the test needs the right to write there.
    EXPECT_FALSE(RegistryKey::OpenReadOnly(HKEY_LOCAL_MACHINE, "Software\\DravenorTests\\OnlyIn64", KEY_WOW64_32KEY));
    EXPECT_TRUE(RegistryKey::OpenReadOnly(HKEY_LOCAL_MACHINE, "Software\\DravenorTests\\OnlyIn64", KEY_WOW64_64KEY));
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
}

}  // namespace
}  // namespace dravenor::sys
