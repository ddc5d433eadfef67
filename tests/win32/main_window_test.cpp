// The main window's layout when it moves to a screen of another density.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include "sys/unique_handle.h"

namespace dravenor::app {
namespace {

RECT ChildBounds(HWND parent, int id) {
    RECT r{};
    HWND child = ::GetDlgItem(parent, id);
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct Box {
    int left, top, width, height;
    bool operator==(const Box&) const = default;
};

Box BoxOf(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.left << "," << b.top << " " << b.width << "x" << b.height;
}

int TextHeightAt(int pixelsPerInch) {
    const sys::UniqueFont font(::CreateFontW(::MulDiv(-11, pixelsPerInch, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                             DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
    const sys::UniqueWindowDc screen = sys::TakeWindowDc(nullptr);
    const sys::UniqueSelection selected = sys::Select(screen.Get().dc, font.Get());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen.Get().dc, &metrics);
    return metrics.tmHeight;
}

TEST(MainWindow, MovingToAnotherDensityScalesEveryControl) {
    MainWindow form;  // never shown: nothing runs
    // At 144 pixels per inch the font's text height is 20 (13 at 96): each
    // number scales by 20/13, rounded to the nearest.
    const struct {
        int id;
        Box design;
        Box at144;
    } controls[] = {
        {kInstallLineId, {16, 16, 280, 13}, {25, 25, 431, 20}},
        {kVersionLineId, {19, 32, 237, 21}, {29, 49, 365, 32}},
        {kGaugeId, {24, 128, 289, 25}, {37, 197, 445, 38}},
        {kPatternLineId, {19, 56, 238, 21}, {29, 86, 366, 32}},
    };
    for (const auto& c : controls) EXPECT_EQ(BoxOf(ChildBounds(form.Handle(), c.id)), c.design) << c.id;

    ASSERT_EQ(TextHeightAt(144), 20) << "the session's font differs from the one these bounds were written for";
    RECT suggested{100, 80, 100 + 522, 80 + 351};
    ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    for (const auto& c : controls) EXPECT_EQ(BoxOf(ChildBounds(form.Handle(), c.id)), c.at144) << c.id;
    RECT window{};
    ::GetWindowRect(form.Handle(), &window);
    EXPECT_EQ(BoxOf(window), (Box{100, 80, 522, 351})) << "the system's suggested rectangle";
    LOGFONTW font{};
    ::GetObjectW(form.Font(), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -17);

    RECT back{324, 145, 324 + 348, 145 + 234};
    ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
    for (const auto& c : controls) EXPECT_EQ(BoxOf(ChildBounds(form.Handle(), c.id)), c.design) << c.id;
}

}  // namespace
}  // namespace dravenor::app
