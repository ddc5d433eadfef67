#include "app/main_window.h"

#include "update/texts.h"

namespace dravenor::app {

namespace {

const ui::FormDescription kDescription{
    kMainWindowClass, update::texts::kApplicationTitle, 324, 145, 348, 234, L"MS Sans Serif", -11,
};

// The window's own messages. A line or gauge position is sent (the pass
// waits until the window has it); the loop's start and the pass's end are
// posted, so that they are handled from the loop, after what came before.
enum : UINT {
    kSetLineMessage = WM_APP + 1,  // wParam: ControlId, lParam: const std::string*
    kReadInstallLineMessage,       // lParam: std::string* to fill
    kSetProgressMessage,           // wParam: the position (an int32_t)
    kLoopRunningMessage,           // posted once, when the window has been made
    kPassEndedMessage,             // posted by the pass's worker at its end
};

// The controls' bounds at 96 pixels per inch, scaled: position and size
// scale separately, as the layout's numbers were given.
RECT Bounds(const ui::Form<MainWindow>& form, int left, int top, int width, int height) {
    const int x = form.Scale(left), y = form.Scale(top);
    return RECT{x, y, x + form.Scale(width), y + form.Scale(height)};
}
RECT InstallLineBounds(const MainWindow& window) { return Bounds(window, 16, 16, 280, 13); }
RECT VersionLineBounds(const MainWindow& window) { return Bounds(window, 19, 32, 237, 21); }
RECT GaugeBounds(const MainWindow& window) { return Bounds(window, 24, 128, 289, 25); }
RECT PatternLineBounds(const MainWindow& window) { return Bounds(window, 19, 56, 238, 21); }

}  // namespace

MainWindow::MainWindow(Owner* owner) : Form(kDescription), owner_(owner) {
    CreateForm();
    // Creation order is painting order; none of the controls overlap.
    installLine_.Create(Handle(), kInstallLineId, InstallLineBounds(*this), Font(), update::texts::kInstallQuestion);
    versionLine_.Create(Handle(), kVersionLineId, VersionLineBounds(*this), Font(), "");
    gauge_.Create(Handle(), kGaugeId, GaugeBounds(*this));
    gauge_.SetFont(Font());
    patternLine_.Create(Handle(), kPatternLineId, PatternLineBounds(*this), Font(), "");
    // Handled once the loop runs, whatever the show command (a hidden start
    // gets no show message at all), and after a close request that another
    // program posted the moment the window existed.
    ::PostMessageW(Handle(), kLoopRunningMessage, 0, 0);
}

void MainWindow::LayOutControls() {
    installLine_.Place(InstallLineBounds(*this), Font());
    versionLine_.Place(VersionLineBounds(*this), Font());
    gauge_.SetFont(Font());
    gauge_.Move(GaugeBounds(*this));
    patternLine_.Place(PatternLineBounds(*this), Font());
}

std::string MainWindow::InstallLine() const {
    std::string line;
    ::SendMessageW(Handle(), kReadInstallLineMessage, 0, reinterpret_cast<LPARAM>(&line));
    return line;
}

void MainWindow::SendLine(ControlId line, const std::string& text) {
    ::SendMessageW(Handle(), kSetLineMessage, line, reinterpret_cast<LPARAM>(&text));
}

void MainWindow::SetProgress(std::int32_t position) {
    ::SendMessageW(Handle(), kSetProgressMessage, static_cast<WPARAM>(static_cast<std::uint32_t>(position)), 0);
}

ui::Label& MainWindow::LineOf(ControlId line) {
    switch (line) {
    case kInstallLineId:
        return installLine_;
    case kVersionLineId:
        return versionLine_;
    default:
        return patternLine_;
    }
}

void MainWindow::Close() {
    Hide();
    ::PostQuitMessage(0);
}

void MainWindow::Hide() { ::ShowWindow(Handle(), SW_HIDE); }

void MainWindow::PostPassEnded() { ::PostMessageW(Handle(), kPassEndedMessage, 0, 0); }

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kSetLineMessage:
        LineOf(static_cast<ControlId>(wParam)).SetText(*reinterpret_cast<const std::string*>(lParam));
        return 0;
    case kReadInstallLineMessage:
        *reinterpret_cast<std::string*>(lParam) = installLine_.Text();
        return 0;
    case kSetProgressMessage:
        gauge_.SetPercent(static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam)));
        return 0;
    case kLoopRunningMessage:
        if (owner_) owner_->LoopRunning(*this);
        return 0;
    case kPassEndedMessage:
        if (owner_) owner_->PassEnded(*this);
        return 0;
    case WM_CLOSE:
        if (owner_) {
            owner_->CloseRequested(*this);
        } else {
            Close();
        }
        return 0;
    case WM_QUERYENDSESSION:
        // The session ends: a close request, so that a pass waiting for the
        // network stops at once; the system may go on.
        if (owner_) owner_->CloseRequested(*this);
        return TRUE;
    case WM_ENDSESSION:
        // A session that ends without asking first (a forced logoff) ends the
        // pass all the same.
        if (wParam != FALSE && owner_) owner_->CloseRequested(*this);
        return 0;
    default:
        return Form::HandleMessage(message, wParam, lParam);
    }
}

}  // namespace dravenor::app
