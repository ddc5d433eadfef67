#include "ui/gauge.h"

#include <algorithm>
#include <string>

#include "core/exception.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::ui {
namespace {

constexpr wchar_t kClassName[] = L"TCGauge";
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

std::wstring PercentText(int percent) { return std::to_wstring(percent) + L"%"; }

// Inverts every pixel of `field` that the centred text covers. The text is
// drawn into a monochrome mask (set bits where the glyphs are, never smoothed)
// and XOR-ed onto the gauge: set bits become white, and white XOR anything is
// its inverse, so the text reads black on white and white on black.
void InvertCentredText(HDC dc, const RECT& field, const std::wstring& text, HFONT font) {
    const int width = field.right - field.left;
    const int height = field.bottom - field.top;
    const sys::UniqueMemoryDc mask(::CreateCompatibleDC(dc));
    const sys::UniqueBitmap maskBits(::CreateBitmap(width, height, 1, 1, nullptr));
    if (!mask || !maskBits) return;
    const sys::UniqueSelection bitsSelected = sys::Select(mask.Get(), maskBits.Get());
    const sys::UniqueSelection fontSelected = sys::Select(mask.Get(), font ? font : ::GetCurrentObject(dc, OBJ_FONT));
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

void Gauge::Create(HWND parent, int controlId, const RECT& bounds) {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        // Every pixel depends on the size, and WM_PAINT covers the whole client: no background brush.
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Gauge::Procedure;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kClassName;
        RegisterWindowClass(windowClass);
        return true;
    }();
    (void)registered;

    percent_ = 0;
    const std::wstring text = PercentText(percent_);
    CreateHandle({kClassName, text.c_str(), WS_CHILD | WS_VISIBLE, bounds, parent, controlId, "the gauge"});
}

void Gauge::SetFont(HFONT font) {
    font_ = font;
    if (Handle()) ::InvalidateRect(Handle(), nullptr, FALSE);
}

void Gauge::SetPercent(std::int32_t percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == percent_) return;
    percent_ = percent;
    if (!Handle()) return;
    ::SetWindowTextW(Handle(), PercentText(percent_).c_str());
    ::InvalidateRect(Handle(), nullptr, FALSE);
}

void Gauge::Move(const RECT& bounds) {
    if (Handle()) {
        ::MoveWindow(Handle(), bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
}

void Gauge::Paint(HDC dc) const {
    RECT client{};
    ::GetClientRect(Handle(), &client);
    PaintGauge(dc, client, percent_, font_);
}

LRESULT Gauge::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        if (const sys::UniquePaintDc painting = sys::BeginPaintDc(Handle())) Paint(painting.Get().paint.hdc);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_SETFONT:
        font_ = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam)) ::InvalidateRect(Handle(), nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    default:
        return ::DefWindowProcW(Handle(), message, wParam, lParam);
    }
}

}  // namespace dravenor::ui
