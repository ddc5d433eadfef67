#pragma once
// A top-level window made from a stored description: its class, caption,
// bounds and font, scaled for the screen's density and again when it moves to
// a screen of another density. Derived classes (CRTP) add controls, place
// them in LayOutControls() and handle their own messages before Form's.
#include <windows.h>

#include <string>
#include <utility>

#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "ui/window.h"

namespace dravenor::ui {

struct FormDescription {
    const wchar_t* className;
    std::string caption;
    int left, top, width, height;  // outer bounds at 96 pixels per inch
    const wchar_t* fontName;
    int fontHeight;  // negative: character height in pixels at 96 pixels per inch
};

// The form's font and the scale of its layout at one screen density: the
// font grows by the density's ratio, positions and sizes by the ratio of the
// font's text height to 13 (what the layout was made with).
class FormScale {
public:
    FormScale(const wchar_t* fontName, int fontHeight, int pixelsPerInch);
    HFONT Font() const noexcept { return font_.Get(); }
    int Scale(int value) const noexcept { return ::MulDiv(value, numerator_, denominator_); }

private:
    sys::UniqueFont font_;
    int numerator_ = 1;
    int denominator_ = 1;
};

int ScreenPixelsPerInch();
// Registers a form's window class (button-face background, the program's icon).
void RegisterFormClass(const wchar_t* className, WNDPROC procedure);
// Static controls of a form paint in the window's text colour on its background.
LRESULT StaticControlColours(HDC dc);

template <class Derived>
class Form : public Window<Derived> {
public:
    HFONT Font() const noexcept { return scale_.Font(); }
    // Positions and sizes from the description, scaled (1:1 at 96 pixels per inch).
    int Scale(int value) const noexcept { return scale_.Scale(value); }

protected:
    explicit Form(const FormDescription& description)
        : description_(description), scale_(description.fontName, description.fontHeight, ScreenPixelsPerInch()) {}

    // Creates the hidden top-level window; called by the derived constructor.
    void CreateForm() {
        RegisterFormClass(description_.className, &Window<Derived>::Procedure);
        const std::wstring caption = sys::Widen(description_.caption);
        const RECT bounds{description_.left, description_.top, description_.left + Scale(description_.width),
                          description_.top + Scale(description_.height)};
        this->CreateHandle({description_.className, caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, bounds,
                            nullptr, 0, "the main window"});
    }

    // The messages every form handles; Derived::HandleMessage passes the rest here.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_CTLCOLORSTATIC:
            return StaticControlColours(reinterpret_cast<HDC>(wParam));
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        default:
            return this->DefaultHandling(message, wParam, lParam);
        }
    }

private:
    // Per-monitor awareness: moved to a screen of another density, the window
    // scales itself the same way it did at start. The old font stays alive
    // until the controls have the new one.
    void OnDpiChanged(int pixelsPerInch, const RECT& suggested) {
        FormScale old = std::exchange(scale_, FormScale(description_.fontName, description_.fontHeight, pixelsPerInch));
        static_cast<Derived*>(this)->LayOutControls();
        ::SetWindowPos(this->Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    FormDescription description_;
    FormScale scale_;
};

}  // namespace dravenor::ui
