#include "ui/form.h"

#include "core/exception.h"
#include "sys/wide_text.h"
#include "ui/application.h"
#include "ui/message_guard.h"

namespace dravenor::ui {

namespace {

void RegisterFormClass(const wchar_t* className, WNDPROC windowProc) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (::GetClassInfoExW(instance, className, &windowClass)) return;
    windowClass = WNDCLASSEXW{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    ::RegisterClassExW(&windowClass);
}

int ScreenPixelsPerInch() {
    HDC screen = ::GetDC(nullptr);
    int pixelsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return pixelsPerInch > 0 ? pixelsPerInch : 96;
}

// Height of the font's text, as a layout designed at 13 pixels measures it.
int TextHeight(HFONT font) {
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return metrics.tmHeight;
}

}  // namespace

Form::Form(const FormDescription& description)
    : fontName_(description.fontName), fontHeight_(description.fontHeight) {
    CreateFontAndScale(ScreenPixelsPerInch());
    RegisterFormClass(description.className, WindowProc);
    handle_ = ::CreateWindowExW(0, description.className, sys::Widen(description.caption).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, description.left, description.top,
                                Scale(description.width), Scale(description.height), nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
    if (!handle_) throw Exception("Cannot create the main window: " + sys::SystemErrorText(::GetLastError()));
    TheApplication().SetMainForm(this);
}

Form::~Form() {
    if (handle_) ::DestroyWindow(handle_);
}

void Form::CreateFontAndScale(int pixelsPerInch) {
    // Screens other than 96 pixels per inch: the font grows by the density's
    // ratio, positions and sizes by the ratio of its text height to 13.
    const int fontHeight = ::MulDiv(fontHeight_, pixelsPerInch, 96);
    font_.Reset(::CreateFontW(fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                              fontName_));
    scaleNumerator_ = 1;
    scaleDenominator_ = 1;
    if (pixelsPerInch != 96 && font_) {
        scaleNumerator_ = TextHeight(font_.Get());
        scaleDenominator_ = 13;
    }
}

void Form::OnDpiChanged(int pixelsPerInch, const RECT& suggested) {
    // Per-monitor awareness: moved to a screen of another density, the window
    // scales itself the same way it did at start. The old font stays alive
    // until the controls have the new one.
    sys::UniqueFont oldFont = std::move(font_);
    CreateFontAndScale(pixelsPerInch);
    LayOutControls();
    ::SetWindowPos(handle_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

int Form::Scale(int value) const noexcept {
    return ::MulDiv(value, scaleNumerator_, scaleDenominator_);
}

void Form::Close() {
    // The close action of a main form is to end the application; any other
    // form only hides.
    ::ShowWindow(handle_, SW_HIDE);
    if (TheApplication().MainForm() == this) TheApplication().Terminate();
}

void Form::ActivateOnce() {
    if (activated_) return;
    activated_ = true;
    OnActivate();
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACTIVATE:
            // The run starts on the first time the window gets the focus while
            // it is not minimised, and never again in this process.
            {
                LRESULT result = ::DefWindowProcW(handle_, message, wParam, lParam);
                if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) ActivateOnce();
                return result;
            }
        case WM_SIZE:
            // Restored from a minimised start: the activation came while minimised.
            if ((wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && ::GetActiveWindow() == handle_)
                ActivateOnce();
            return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            ::SetBkMode(dc, OPAQUE);
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_CLOSE:
            Close();
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        default:
            return ::DefWindowProcW(handle_, message, wParam, lParam);
    }
}

LRESULT CALLBACK Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<Form*>(create->lpCreateParams);
        form->handle_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->handle_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return Guarded([&] { return form->HandleMessage(message, wParam, lParam); });
}

}  // namespace dravenor::ui
