// The main window's layout when it moves to a screen of another density.
#include "app/main_window.h"

#include <gtest/gtest.h>

namespace dravenor {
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
    HFONT font = ::CreateFontW(::MulDiv(-11, pixelsPerInch, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(font);
    return metrics.tmHeight;
}

TEST(MainWindow, MovingToAnotherDensityScalesEveryControl) {
    MainWindow form;  // never shown: nothing runs
    const struct {
        int id;
        Box design;
    } controls[] = {
        {kInstallLineId, {16, 16, 280, 13}},
        {kVersionLineId, {19, 32, 237, 21}},
        {kGaugeId, {24, 128, 289, 25}},
        {kPatternLineId, {19, 56, 238, 21}},
    };
    for (const auto& c : controls) EXPECT_EQ(BoxOf(ChildBounds(form.Handle(), c.id)), c.design) << c.id;

    const int textHeight = TextHeightAt(144);
    ASSERT_GT(textHeight, 13);
    RECT suggested{100, 80, 100 + 522, 80 + 351};
    ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    for (const auto& c : controls) {
        const Box d = c.design;
        const Box scaled{::MulDiv(d.left, textHeight, 13), ::MulDiv(d.top, textHeight, 13),
                         ::MulDiv(d.width, textHeight, 13), ::MulDiv(d.height, textHeight, 13)};
        EXPECT_EQ(BoxOf(ChildBounds(form.Handle(), c.id)), scaled) << c.id;
    }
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
}  // namespace dravenor
