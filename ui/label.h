#pragma once
// A one-line status label of fixed size: left-aligned, no wrapping, clipped
// at its edges, opaque in the window's colour. A real STATIC control, so that
// its text can be read by screen readers and other processes.
#include <windows.h>

#include <string>

namespace dravenor::ui {

class Label {
public:
    void Create(HWND parent, int controlId, const RECT& bounds, HFONT font, const std::string& text);
    HWND Handle() const noexcept { return handle_; }
    // New bounds and font (the window was scaled).
    void Place(const RECT& bounds, HFONT font);

    const std::string& Text() const noexcept { return text_; }
    // A different text is stored and shown (the control repaints itself);
    // the same text does nothing.
    void SetText(const std::string& text);

private:
    HWND handle_ = nullptr;
    std::string text_;
};

}  // namespace dravenor::ui
