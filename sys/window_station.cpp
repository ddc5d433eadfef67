#include "sys/window_station.h"

#include <windows.h>

namespace dravenor::sys {

bool WindowStationVisible() noexcept {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // The station handle is the process's own; it is not closed.
    if (!::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace dravenor::sys
