#include "app/main_window.h"

#include "ui/responsive.h"

namespace dravenor {

TForm1* Form1 = nullptr;

namespace {

const ui::FormDescription kMainWindow{
    L"TForm1", kApplicationTitle, 324, 145, 348, 234, L"MS Sans Serif", -11,
};

RECT Bounds(const ui::Form& form, int left, int top, int width, int height) {
    // Position and size scale separately, as the layout's numbers were given.
    const int x = form.Scale(left), y = form.Scale(top);
    return RECT{x, y, x + form.Scale(width), y + form.Scale(height)};
}

}  // namespace

TForm1::TForm1() : ui::Form(kMainWindow) {
    // Creation order is painting order; none of the controls overlap.
    Label1.Create(Handle(), kLabel1Id, Bounds(*this, 16, 16, 280, 13), Font(), "是否有安裝Kestrum Dravenor程式");
    Label2.Create(Handle(), kLabel2Id, Bounds(*this, 19, 32, 237, 21), Font(), "");
    CGauge1.Create(Handle(), kGaugeId, Bounds(*this, 24, 128, 289, 25));
    CGauge1.SetFont(Font());
    Label3.Create(Handle(), kLabel3Id, Bounds(*this, 19, 56, 238, 21), Font(), "");
    IdHTTP1.OnWork = [this](net::HttpClient& sender, net::WorkMode mode, std::int32_t count) {
        IdHTTP1Work(sender, mode, count);
    };
    // A slow or stalled server holds the thread between progress events too.
    IdHTTP1.OnIdle = [](net::HttpClient&) { ui::KeepWindowsResponsive(); };
}

}  // namespace dravenor
