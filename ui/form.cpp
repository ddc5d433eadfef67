/*
 * Turns a screen density into a font and a layout scale, and supplies the window class and
 * static-text colours a form needs. FormScale creates its font first and then measures it, so
 * sizes follow the text's real height. Form builds one at start from ScreenPixelsPerInch and a new
 * one at each density change.
 */
#include "ui/form.h"

namespace dravenor::ui {

namespace {

// Height of the font's text, as a layout designed at 13 pixels measures it.
int TextHeight(HFONT font) {
    const sys::UniqueWindowDc screen = sys::TakeWindowDc(nullptr);
    const sys::UniqueSelection selected = sys::Select(screen.Get().dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen.Get().dc, &metrics);
    return metrics.tmHeight;
}

}  // namespace

int ScreenPixelsPerInch() {
    const sys::UniqueWindowDc screen = sys::TakeWindowDc(nullptr);
    const int pixelsPerInch = ::GetDeviceCaps(screen.Get().dc, LOGPIXELSY);
    return pixelsPerInch > 0 ? pixelsPerInch : 96;
}

FormScale::FormScale(const wchar_t* fontName, int fontHeight, int pixelsPerInch)
    : font_(::CreateFontW(::MulDiv(fontHeight, pixelsPerInch, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, fontName)) {
    // At 96 the scale stays 1/1 whatever the font measures. With text 20 pixels high at 144,
    // Scale(100) gives MulDiv(100, 20, 13) = 154, not 150.
    if (pixelsPerInch != 96 && font_) {
        numerator_ = TextHeight(font_.Get());
        denominator_ = 13;
    }
}

void RegisterFormClass(const wchar_t* className, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    RegisterWindowClass(windowClass);
}

LRESULT StaticControlColours(HDC dc) {
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    ::SetBkMode(dc, OPAQUE);
    // A system brush, owned by Windows: the receiver must not delete it.
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace dravenor::ui
