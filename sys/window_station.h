#pragma once
// Whether anyone can see this process's windows: the window station it runs
// in is the interactive one (WSF_VISIBLE). A scheduled task that runs whether
// the user is logged on or not, or a service, runs in one that is not: its
// windows exist, but nobody can see or answer them.
namespace dravenor::sys {

// True when the flags cannot be read: a box too many is better than a
// failure nobody hears of.
bool WindowStationVisible() noexcept;

}  // namespace dravenor::sys
