// Is the product installed, and where: its registry key and install folder.
#include "app/main_window.h"

namespace dravenor {

namespace {

constexpr char kProductKey[] = "Software\\KestrumWare\\Dravenor";
constexpr char kInstallPathValue[] = "Application Path";

// Keeps Registry pointing at the registry object only while the check runs.
class RegistryInUse {
public:
    RegistryInUse(sys::Registry*& member, sys::Registry& registry) : member_(member) { member_ = &registry; }
    ~RegistryInUse() { member_ = nullptr; }
    RegistryInUse(const RegistryInUse&) = delete;
    RegistryInUse& operator=(const RegistryInUse&) = delete;

private:
    sys::Registry*& member_;
};

}  // namespace

bool TForm1::CheckInstalled() {
    // The product's installer writes its key in the 32-bit view of the
    // registry, which is what a 32-bit build would see; a 64-bit build must ask
    // for that view explicitly.
    sys::Registry registry(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    RegistryInUse inUse(Registry, registry);
    if (!registry.OpenKeyReadOnly(kProductKey)) {
        Label1.SetCaption(Label1.Caption() + "Error!");
        return false;
    }
    Label1.SetCaption(Label1.Caption() + ":OK!");
    InstallPath = registry.ReadString(kInstallPathValue);
    return true;
}

}  // namespace dravenor
