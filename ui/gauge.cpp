#include "ui/gauge.h"

#include <algorithm>
#include <string>

#include "core/exception.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "ui/message_guard.h"

namespace dravenor::ui {
namespace {

constexpr wchar_t kClassName[] = L"TCGauge";
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

std::wstring PercentText(int percent) { return std::to_wstring(percent) + L"%"; }

struct MemoryDcTraits {
    using Type = HDC;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::DeleteDC(h); }
};
using UniqueMemoryDc = sys::UniqueResource<MemoryDcTraits>;

// Selects an object into a DC for one scope and puts the old one back.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
    ~Selection() {
        if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// Inverts every pixel of `field` that the centred text covers. The text is
// drawn into a monochrome mask (set bits where the glyphs are, never smoothed)
// and XOR-ed onto the gauge: set bits become white, and white XOR anything is
// its inverse, so the text reads black on white and white on black.
void InvertCentredText(HDC dc, const RECT& field, const std::wstring& text, HFONT font) {
    const int width = field.right - field.left;
    const int height = field.bottom - field.top;
    UniqueMemoryDc mask(::CreateCompatibleDC(dc));
    sys::UniqueBitmap maskBits(::CreateBitmap(width, height, 1, 1, nullptr));
    if (!mask || !maskBits) return;
    Selection bitsSelected(mask.Get(), maskBits.Get());
    Selection fontSelected(mask.Get(), font ? font : ::GetCurrentObject(dc, OBJ_FONT));
    ::PatBlt(mask.Get(), 0, 0, width, height, BLACKNESS);

    SIZE extent{};
    ::GetTextExtentPoint32W(mask.Get(), text.c_str(), static_cast<int>(text.size()), &extent);
    ::SetBkMode(mask.Get(), TRANSPARENT);
    ::SetTextColor(mask.Get(), kWhite);
    ::SetTextAlign(mask.Get(), TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ::TextOutW(mask.Get(), (width - extent.cx) / 2, (height - extent.cy) / 2, text.c_str(),
               static_cast<int>(text.size()));

    // A monochrome source takes the destination's text colour for clear bits
    // and its background colour for set bits.
    const COLORREF oldText = ::SetTextColor(dc, kBlack);
    const COLORREF oldBack = ::SetBkColor(dc, kWhite);
    ::BitBlt(dc, field.left, field.top, width, height, mask.Get(), 0, 0, SRCINVERT);
    ::SetTextColor(dc, oldText);
    ::SetBkColor(dc, oldBack);
}

}  // namespace

void PaintGauge(HDC dc, const RECT& bounds, int percent, HFONT font) {
    percent = std::clamp(percent, 0, 100);
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return;
    const auto black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    const auto white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    ::FrameRect(dc, &bounds, black);

    RECT field = bounds;
    ::InflateRect(&field, -1, -1);
    if (field.right <= field.left || field.bottom <= field.top) return;
    const long long fieldWidth = field.right - field.left;
    const int barWidth = static_cast<int>(fieldWidth * percent / 100);
    const RECT bar{field.left, field.top, field.left + barWidth, field.bottom};
    const RECT rest{bar.right, field.top, field.right, field.bottom};
    ::FillRect(dc, &bar, black);
    ::FillRect(dc, &rest, white);
    InvertCentredText(dc, field, PercentText(percent), font);
}

Gauge::~Gauge() {
    if (handle_) ::DestroyWindow(handle_);
}

void Gauge::Create(HWND parent, int controlId, const RECT& bounds) {
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        // Every pixel depends on the size, and WM_PAINT covers the whole client: no background brush.
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Gauge::WindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kClassName;
        return ::RegisterClassExW(&windowClass);
    }();
    if (!registered) throw Exception("Cannot register the gauge: " + sys::SystemErrorText(::GetLastError()));

    progress_ = kMinValue;
    redrawCount_ = 0;
    const HWND created = ::CreateWindowExW(0, kClassName, PercentText(PercentDone()).c_str(), WS_CHILD | WS_VISIBLE,
                                           bounds.left, bounds.top, bounds.right - bounds.left,
                                           bounds.bottom - bounds.top, parent,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
                                           ::GetModuleHandleW(nullptr), this);
    if (!created) throw Exception("Cannot create the gauge: " + sys::SystemErrorText(::GetLastError()));
}

void Gauge::SetFont(HFONT font) {
    font_ = font;
    if (handle_) ::InvalidateRect(handle_, nullptr, FALSE);
}

int Gauge::PercentDone() const noexcept {
    if (kMaxValue == kMinValue) return 0;
    return static_cast<int>(static_cast<long long>(progress_ - kMinValue) * 100 / (kMaxValue - kMinValue));
}

void Gauge::SetProgress(std::int32_t value) {
    value = std::clamp(value, kMinValue, kMaxValue);
    if (value == progress_) return;
    const int shownBefore = PercentDone();
    progress_ = value;
    if (PercentDone() == shownBefore || !handle_) return;
    ::SetWindowTextW(handle_, PercentText(PercentDone()).c_str());
    // The caller holds the thread (a blocking download): no WM_PAINT would come
    // in time, so draw on the window now.
    if (HDC dc = ::GetDC(handle_)) {
        Paint(dc);
        ::ReleaseDC(handle_, dc);
        ++redrawCount_;
    }
}

void Gauge::Move(const RECT& bounds) {
    if (handle_) {
        ::MoveWindow(handle_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
}

void Gauge::Paint(HDC dc) const {
    RECT client{};
    ::GetClientRect(handle_, &client);
    PaintGauge(dc, client, PercentDone(), font_);
}

LRESULT CALLBACK Gauge::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* gauge = static_cast<Gauge*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        gauge->handle_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(gauge));
    }
    auto* gauge = reinterpret_cast<Gauge*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!gauge) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        gauge->handle_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return Guarded([&] { return gauge->HandleMessage(message, wParam, lParam); });
}

LRESULT Gauge::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (HDC dc = ::BeginPaint(handle_, &paint)) {
                Paint(dc);
                ::EndPaint(handle_, &paint);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_SETFONT:
            font_ = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) ::InvalidateRect(handle_, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(font_);
        default:
            return ::DefWindowProcW(handle_, message, wParam, lParam);
    }
}

}  // namespace dravenor::ui
