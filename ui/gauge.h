#pragma once
// The download's progress gauge: a horizontal bar with its percentage written
// in the middle. It redraws itself at once when the shown percentage changes,
// because the download holds the thread that would otherwise paint it.
#include <windows.h>

#include <cstdint>

#include "ui/window.h"

namespace dravenor::ui {

// Draws the whole gauge into `bounds`: a one-pixel black border, a white
// field, a black bar from the left as wide as percent% of the field (rounded
// down), and "N%" centred in `font`, each of its pixels the inverse of what
// lies beneath it. percent is clamped to 0..100. A null font means the DC's.
void PaintGauge(HDC dc, const RECT& bounds, int percent, HFONT font);

// A child window of class "TCGauge" with the range 0..100; its window text is
// the shown percentage ("0%" .. "100%") for screen readers and other processes.
class Gauge : public Window<Gauge> {
public:
    static constexpr std::int32_t kMinValue = 0;
    static constexpr std::int32_t kMaxValue = 100;

    // The window procedure finds its gauge by address: neither copy nor move.
    Gauge() = default;

    // Creates the window with Progress 0. Throws core::Exception on failure.
    void Create(HWND parent, int controlId, const RECT& bounds);

    // The font to write in (the parent's); not owned. Repaints in due course.
    void SetFont(HFONT font);

    // Clamps to kMinValue..kMaxValue; the same value does nothing. When the
    // shown percentage changes, the window text follows and the gauge is drawn
    // on the window at once, inside this call.
    void SetProgress(std::int32_t value);
    std::int32_t Progress() const noexcept { return progress_; }
    int PercentDone() const noexcept;
    // How many times SetProgress has drawn the gauge so far.
    unsigned RedrawCount() const noexcept { return redrawCount_; }

    void Move(const RECT& bounds);

private:
    friend class Window<Gauge>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc) const;

    HFONT font_ = nullptr;
    std::int32_t progress_ = kMinValue;
    unsigned redrawCount_ = 0;
};

}  // namespace dravenor::ui
