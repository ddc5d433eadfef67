// The main window: its layout when it moves to a screen of another density,
// and its part of the thread model: the status view used from another
// thread, the first showing, the close request and the pass's end, each
// handed to its owner on the window's thread.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "update/status_view.h"
#include "update/texts.h"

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

std::string LineText(HWND window, int id) {
    wchar_t text[256] = {};
    ::GetWindowTextW(::GetDlgItem(window, id), text, 256);
    return sys::Narrow(text);
}

// Writes down what the window tells its owner, and on which thread.
class RecordingOwner : public MainWindow::Owner {
public:
    void LoopRunning(MainWindow&) override { Note("loop running"); }
    void CloseRequested(MainWindow&) override { Note("close requested"); }
    void PassEnded(MainWindow& window) override {
        Note("pass ended with " + LineText(window.Handle(), kPatternLineId) + " " +
             LineText(window.Handle(), kGaugeId));
        ::PostQuitMessage(0);
    }
    std::vector<std::string> events;
    bool allOnTheWindowsThread = true;

private:
    void Note(std::string event) {
        if (::GetCurrentThreadId() != windowThread_) allOnTheWindowsThread = false;
        events.push_back(std::move(event));
    }
    DWORD windowThread_ = ::GetCurrentThreadId();
};

// Runs the window's loop until the owner ends it (bounded: a quit after 10 s).
void RunLoop() {
    const UINT_PTR guard = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(1); });
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::KillTimer(nullptr, guard);
}

TEST(MainWindow, AWorkerSetsTheLinesInOrderAndItsEndComesAfterThem) {
    RecordingOwner owner;
    MainWindow window(&owner);
    update::StatusView& view = window;
    std::vector<std::string> seenByTheWorker;
    std::thread worker([&] {
        view.SetInstallLine(view.InstallLine() + ":OK!");
        view.SetPatternLine("downloading");
        // Each call returns once the window has its change.
        seenByTheWorker.push_back(LineText(window.Handle(), kPatternLineId));
        for (std::int32_t position = 0; position <= 100; position += 10) view.SetProgress(position);
        seenByTheWorker.push_back(LineText(window.Handle(), kGaugeId));
        view.SetPatternLine("done");
        window.PostPassEnded();
    });
    RunLoop();
    worker.join();
    EXPECT_EQ(seenByTheWorker, (std::vector<std::string>{"downloading", "100%"}));
    EXPECT_EQ(LineText(window.Handle(), kInstallLineId), std::string(update::texts::kInstallQuestion) + ":OK!");
    EXPECT_EQ(owner.events, (std::vector<std::string>{"loop running", "pass ended with done 100%"}));
    EXPECT_TRUE(owner.allOnTheWindowsThread);
}

// The pass must run for a start that shows the window in any way, and for
// one that never shows it (show command 0), once.
TEST(MainWindow, TheLoopsStartIsToldOnceWhateverTheWindowShows) {
    const std::vector<std::vector<int>> showings = {
        {},
        {SW_SHOWMINNOACTIVE},
        {SW_SHOWMINNOACTIVE, SW_RESTORE, SW_HIDE, SW_SHOWNORMAL},
        {SW_SHOWMAXIMIZED},
    };
    for (const std::vector<int>& showing : showings) {
        RecordingOwner owner;
        MainWindow window(&owner);
        for (const int command : showing) ::ShowWindow(window.Handle(), command);
        window.PostPassEnded();  // ends the loop once what came before is handled
        RunLoop();
        EXPECT_EQ(owner.events, (std::vector<std::string>{"loop running", "pass ended with  0%"})) << showing.size();
        EXPECT_TRUE(owner.allOnTheWindowsThread);
    }
}

TEST(MainWindow, ACloseRequestGoesToTheOwnerAndClosesNothingByItself) {
    RecordingOwner owner;
    MainWindow window(&owner);
    ::ShowWindow(window.Handle(), SW_SHOWNORMAL);
    ::PostMessageW(window.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    window.PostPassEnded();
    RunLoop();
    EXPECT_EQ(owner.events, (std::vector<std::string>{"loop running", "close requested", "pass ended with  0%"}));
    EXPECT_TRUE(::IsWindowVisible(window.Handle())) << "the owner decides what a close means";
}

// The end of a session is a close request, whether it asked first or not; a
// session end that was called off is none.
TEST(MainWindow, TheEndOfTheSessionIsACloseRequest) {
    const struct {
        UINT message;
        WPARAM wParam;
        bool close;
    } rows[] = {
        {WM_QUERYENDSESSION, 0, true},
        {WM_ENDSESSION, TRUE, true},
        {WM_ENDSESSION, FALSE, false},
    };
    for (const auto& row : rows) {
        RecordingOwner owner;
        MainWindow window(&owner);
        ::PostMessageW(window.Handle(), row.message, row.wParam, ENDSESSION_LOGOFF);
        window.PostPassEnded();
        RunLoop();
        std::vector<std::string> expected{"loop running"};
        if (row.close) expected.push_back("close requested");
        expected.push_back("pass ended with  0%");
        EXPECT_EQ(owner.events, expected) << row.message << " " << row.wParam;
    }
}

}  // namespace
}  // namespace dravenor::app
