#include "app/main_window.h"

#include "build_config.h"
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

// The controls' bounds at 96 pixels per inch.
RECT Label1Bounds(const ui::Form& form) { return Bounds(form, 16, 16, 280, 13); }
RECT Label2Bounds(const ui::Form& form) { return Bounds(form, 19, 32, 237, 21); }
RECT GaugeBounds(const ui::Form& form) { return Bounds(form, 24, 128, 289, 25); }
RECT Label3Bounds(const ui::Form& form) { return Bounds(form, 19, 56, 238, 21); }

}  // namespace

TForm1::TForm1() : ui::Form(kMainWindow) {
    // Creation order is painting order; none of the controls overlap.
    Label1.Create(Handle(), kLabel1Id, Label1Bounds(*this), Font(), "是否有安裝Kestrum Dravenor程式");
    Label2.Create(Handle(), kLabel2Id, Label2Bounds(*this), Font(), "");
    CGauge1.Create(Handle(), kGaugeId, GaugeBounds(*this));
    CGauge1.SetFont(Font());
    Label3.Create(Handle(), kLabel3Id, Label3Bounds(*this), Font(), "");
    IdHTTP1.Configure({DRAVENOR_READ_TIMEOUT_MS, DRAVENOR_CONNECT_TIMEOUT_MS, DRAVENOR_LOW_SPEED_LIMIT,
                       DRAVENOR_LOW_SPEED_TIME_MS});
    IdHTTP1.OnWork = [this](net::HttpClient& sender, net::WorkMode mode, std::int32_t count) {
        IdHTTP1Work(sender, mode, count);
    };
    // A slow or stalled server holds the thread between progress events too.
    IdHTTP1.OnIdle = [](net::HttpClient&) { ui::KeepWindowsResponsive(); };
}

void TForm1::LayOutControls() {
    Label1.Place(Label1Bounds(*this), Font());
    Label2.Place(Label2Bounds(*this), Font());
    CGauge1.SetFont(Font());
    CGauge1.Move(GaugeBounds(*this));
    Label3.Place(Label3Bounds(*this), Font());
}

}  // namespace dravenor
