// The progress gauge: its look, drawn into a memory bitmap and read pixel by
// pixel, and the behaviour of SetProgress that the download relies on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sys/unique_handle.h"
#include "ui/gauge.h"

namespace dravenor::ui {
namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// A top-down 32-bit DIB section selected into a memory DC.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_.Reset(::CreateCompatibleDC(nullptr));
        bitmap_.Reset(
            ::CreateDIBSection(dc_.Get(), &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0));
        selection_ = sys::Select(dc_.Get(), bitmap_.Get());
        Fill(0x808080);  // neither colour of the gauge, so unpainted pixels show
    }

    HDC Dc() const { return dc_.Get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t At(int x, int y) const {
        ::GdiFlush();
        return bits_[y * width_ + x] & 0xFFFFFF;
    }
    void Fill(std::uint32_t colour) {
        ::GdiFlush();
        for (int i = 0; i < width_ * height_; ++i) bits_[i] = colour;
    }
    std::vector<std::uint32_t> Pixels() const {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) pixels.push_back(At(x, y));
        }
        return pixels;
    }

private:
    int width_, height_;
    // Released in reverse: the bitmap is selected out before it and the DC go.
    sys::UniqueMemoryDc dc_;
    sys::UniqueBitmap bitmap_;
    sys::UniqueSelection selection_;
    std::uint32_t* bits_ = nullptr;
};

// A font without smoothing, so that a reference rendering is plain black and white.
class TestFont : public sys::UniqueFont {
public:
    TestFont()
        : sys::UniqueFont(::CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma")) {}
};

using Point = std::pair<int, int>;

// The pixels of `text` as plain black-on-white TextOut draws them, relative to
// the text's origin, and the size of the text's cell.
std::set<Point> ReferenceInk(const std::wstring& text, HFONT font, SIZE& extent) {
    Canvas canvas(200, 60);
    canvas.Fill(kWhite);
    const sys::UniqueSelection selected = sys::Select(canvas.Dc(), font);
    ::GetTextExtentPoint32W(canvas.Dc(), text.c_str(), static_cast<int>(text.size()), &extent);
    ::SetBkMode(canvas.Dc(), TRANSPARENT);
    ::SetTextColor(canvas.Dc(), RGB(0, 0, 0));
    ::TextOutW(canvas.Dc(), 10, 10, text.c_str(), static_cast<int>(text.size()));
    std::set<Point> ink;
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            if (canvas.At(x, y) != kWhite) ink.insert({x - 10, y - 10});
        }
    }
    return ink;
}

// What the gauge shows without its text: border, bar, white rest.
std::uint32_t Background(int x, int y, int width, int height, int barRight) {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return kBlack;
    return x < barRight ? kBlack : kWhite;
}

struct LookCase {
    int percent;
    int width;
    int barWidth;  // of the field, which is width - 2 wide
    bool textOverBar;
    bool textOverField;
};

class GaugeLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(GaugeLook, BorderFieldBarAndInvertedCentredText) {
    const LookCase c = GetParam();
    constexpr int height = 30;
    TestFont font;
    Canvas canvas(c.width, height);
    PaintGauge(canvas.Dc(), RECT{0, 0, c.width, height}, c.percent, font.Get());

    const int barRight = 1 + c.barWidth;
    // The pixels that differ from border-and-bar alone are the text's.
    std::set<Point> text;
    bool whiteOnBar = false, blackOnField = false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint32_t pixel = canvas.At(x, y);
            ASSERT_TRUE(pixel == kBlack || pixel == kWhite) << x << "," << y << " " << std::hex << pixel;
            if (pixel != Background(x, y, c.width, height, barRight)) {
                text.insert({x, y});
                (x < barRight ? whiteOnBar : blackOnField) = true;
            }
        }
    }
    // The bar's right edge, seen in the top row of the field where no text is.
    if (c.barWidth > 0) {
        EXPECT_EQ(canvas.At(barRight - 1, 1), kBlack);
    }
    if (barRight < c.width - 1) {
        EXPECT_EQ(canvas.At(barRight, 1), kWhite);
    }

    // The text is exactly the reference glyphs of "N%", centred in the field.
    SIZE extent{};
    const std::set<Point> ink = ReferenceInk(std::to_wstring(c.percent) + L"%", font.Get(), extent);
    ASSERT_FALSE(ink.empty());
    const int originX = 1 + (c.width - 2 - extent.cx) / 2;
    const int originY = 1 + (height - 2 - extent.cy) / 2;
    bool centred = false;
    for (int dy = -1; dy <= 1 && !centred; ++dy) {
        for (int dx = -1; dx <= 1 && !centred; ++dx) {
            std::set<Point> shifted;
            for (const auto& [x, y] : ink) shifted.insert({x + originX + dx, y + originY + dy});
            centred = shifted == text;
        }
    }
    EXPECT_TRUE(centred) << text.size() << " text pixels, reference has " << ink.size();
    // Inverse of what lies beneath: white over the bar, black over the field.
    EXPECT_EQ(whiteOnBar, c.textOverBar);
    EXPECT_EQ(blackOnField, c.textOverField);
}

INSTANTIATE_TEST_SUITE_P(Percentages, GaugeLook,
                         ::testing::Values(LookCase{0, 203, 0, false, true}, LookCase{50, 203, 100, true, true},
                                           LookCase{100, 203, 201, true, false}, LookCase{33, 203, 66, false, true},
                                           LookCase{99, 203, 198, true, false}, LookCase{50, 120, 59, true, true}),
                         [](const auto& tested) {
                             return std::to_string(tested.param.percent) + "_of_" + std::to_string(tested.param.width);
                         });

TEST(GaugeLook, OutOfRangePercentagesAreClamped) {
    TestFont font;
    for (const auto& [given, shown] : {std::pair{-5, 0}, std::pair{250, 100}}) {
        Canvas clamped(120, 24), expected(120, 24);
        PaintGauge(clamped.Dc(), RECT{0, 0, 120, 24}, given, font.Get());
        PaintGauge(expected.Dc(), RECT{0, 0, 120, 24}, shown, font.Get());
        EXPECT_EQ(clamped.Pixels(), expected.Pixels()) << given;
    }
}

TEST(GaugeLook, PaintsOnlyInsideItsBounds) {
    TestFont font;
    Canvas canvas(140, 40);
    PaintGauge(canvas.Dc(), RECT{10, 5, 130, 29}, 50, font.Get());
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 140; ++x) {
            const bool inside = x >= 10 && x < 130 && y >= 5 && y < 29;
            if (!inside) {
                ASSERT_EQ(canvas.At(x, y), 0x808080u) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(canvas.At(10, 5), kBlack);
    EXPECT_EQ(canvas.At(129, 28), kBlack);
    EXPECT_EQ(canvas.At(11, 6), kBlack);    // bar
    EXPECT_EQ(canvas.At(128, 27), kWhite);  // field
}

// A visible top-level window holding one gauge, as the main window does.
class GaugeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = ::CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 40, 40, 260, 80, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(parent_);
        gauge_.Create(parent_, 104, RECT{10, 10, 210, 40});
        gauge_.SetFont(font_.Get());
    }
    void TearDown() override { ::DestroyWindow(parent_); }

    std::wstring Text() const {
        wchar_t text[32] = {};
        ::GetWindowTextW(gauge_.Handle(), text, 32);
        return text;
    }

    // Whether the gauge has an area waiting for WM_PAINT.
    bool Invalidated() const {
        RECT area{};
        return ::GetUpdateRect(gauge_.Handle(), &area, FALSE) != FALSE;
    }

    // The window's pixels, read back without dispatching anything.
    std::vector<std::uint32_t> Pixels() const {
        Canvas copy(200, 30);
        HDC window = ::GetDC(gauge_.Handle());
        ::BitBlt(copy.Dc(), 0, 0, 200, 30, window, 0, 0, SRCCOPY);
        ::ReleaseDC(gauge_.Handle(), window);
        return copy.Pixels();
    }

    // Paints the gauge's window grey, so what is read back later must have been drawn after.
    void Smear() const {
        HDC window = ::GetDC(gauge_.Handle());
        RECT all{0, 0, 200, 30};
        ::FillRect(window, &all, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
        ::ReleaseDC(gauge_.Handle(), window);
    }

    TestFont font_;
    HWND parent_ = nullptr;
    Gauge gauge_;
};

TEST_F(GaugeWindow, IsATCGaugeChildThatStartsAtZero) {
    wchar_t className[32] = {};
    ::GetClassNameW(gauge_.Handle(), className, 32);
    EXPECT_STREQ(className, L"TCGauge");
    EXPECT_EQ(::GetDlgCtrlID(gauge_.Handle()), 104);
    EXPECT_EQ(::GetParent(gauge_.Handle()), parent_);
    EXPECT_EQ(Text(), L"0%");
}

TEST_F(GaugeWindow, SetPercentClampsAndInvalidatesOnlyOnChange) {
    struct Step {
        std::int32_t value;
        bool invalidated;
        const wchar_t* text;
    };
    const Step steps[] = {
        {-5, false, L"0%"},       {0, false, L"0%"},          {42, true, L"42%"},     {42, false, L"42%"},
        {250, true, L"100%"},     {100, false, L"100%"},      {1000, false, L"100%"}, {3, true, L"3%"},
        {INT32_MIN, true, L"0%"}, {INT32_MAX, true, L"100%"},
    };
    for (const Step& step : steps) {
        ::ValidateRect(gauge_.Handle(), nullptr);
        gauge_.SetPercent(step.value);
        EXPECT_EQ(Invalidated(), step.invalidated) << step.value;
        EXPECT_EQ(Text(), step.text) << step.value;
    }
}

TEST_F(GaugeWindow, ATransferInvalidatesAtMostOncePerPercentage) {
    const std::int32_t size = 1'000'003;
    unsigned invalidations = 0;
    for (std::int32_t count = 0; count <= size; count += 977) {
        ::ValidateRect(gauge_.Handle(), nullptr);
        gauge_.SetPercent(static_cast<std::int32_t>(static_cast<long double>(count) / size * 100));
        if (Invalidated()) ++invalidations;
    }
    ::ValidateRect(gauge_.Handle(), nullptr);
    gauge_.SetPercent(100);
    if (Invalidated()) ++invalidations;
    EXPECT_EQ(invalidations, 100u);  // 1% .. 100%, each once
    EXPECT_EQ(Text(), L"100%");
}

TEST_F(GaugeWindow, AChangeIsDrawnByTheNextPaintAndTheSamePercentageDrawsNothing) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    Smear();
    ::ValidateRect(gauge_.Handle(), nullptr);
    gauge_.SetPercent(100);
    ::UpdateWindow(gauge_.Handle());  // the WM_PAINT the window's loop would dispatch
    Canvas expected(200, 30);
    PaintGauge(expected.Dc(), RECT{0, 0, 200, 30}, 100, font_.Get());
    EXPECT_EQ(Pixels(), expected.Pixels());

    Smear();
    const std::vector<std::uint32_t> smeared = Pixels();
    gauge_.SetPercent(100);
    ::UpdateWindow(gauge_.Handle());
    EXPECT_EQ(Pixels(), smeared) << "the same percentage was drawn again";
}

TEST_F(GaugeWindow, PaintMessageDrawsTheCurrentPercentage) {
    gauge_.SetPercent(37);
    Smear();
    ::InvalidateRect(gauge_.Handle(), nullptr, FALSE);
    ::UpdateWindow(gauge_.Handle());
    Canvas expected(200, 30);
    PaintGauge(expected.Dc(), RECT{0, 0, 200, 30}, 37, font_.Get());
    EXPECT_EQ(Pixels(), expected.Pixels());
}

}  // namespace
}  // namespace dravenor::ui
