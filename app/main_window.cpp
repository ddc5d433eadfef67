#include "app/main_window.h"

#include "ui/responsive.h"
#include "update/texts.h"

namespace dravenor::app {

namespace {

const ui::FormDescription kDescription{
    kMainWindowClass, update::texts::kApplicationTitle, 324, 145, 348, 234, L"MS Sans Serif", -11,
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

MainWindow::MainWindow(FirstActivation onFirstActivation)
    : Form(kDescription), onFirstActivation_(std::move(onFirstActivation)) {
    CreateForm();
    // Creation order is painting order; none of the controls overlap.
    installLine_.Create(Handle(), kInstallLineId, InstallLineBounds(*this), Font(), update::texts::kInstallQuestion);
    versionLine_.Create(Handle(), kVersionLineId, VersionLineBounds(*this), Font(), "");
    gauge_.Create(Handle(), kGaugeId, GaugeBounds(*this));
    gauge_.SetFont(Font());
    patternLine_.Create(Handle(), kPatternLineId, PatternLineBounds(*this), Font(), "");
}

void MainWindow::LayOutControls() {
    installLine_.Place(InstallLineBounds(*this), Font());
    versionLine_.Place(VersionLineBounds(*this), Font());
    gauge_.SetFont(Font());
    gauge_.Move(GaugeBounds(*this));
    patternLine_.Place(PatternLineBounds(*this), Font());
}

void MainWindow::SetProgress(std::int32_t position) { gauge_.SetProgress(position); }

void MainWindow::KeepResponsive() {
    if (ui::KeepWindowsResponsive() && ui::TakeCloseRequest(Handle())) Close();
}

void MainWindow::Close() {
    closeRequested_ = true;
    ::ShowWindow(Handle(), SW_HIDE);
    ::PostQuitMessage(0);
}

void MainWindow::ActivateOnce() {
    if (activated_) return;
    activated_ = true;
    if (onFirstActivation_) onFirstActivation_(*this);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE: {
        // The pass starts the first time the window gets the focus while
        // it is not minimised, and never again in this process.
        const LRESULT result = DefaultHandling(message, wParam, lParam);
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) ActivateOnce();
        return result;
    }
    case WM_SIZE:
        // Restored from a minimised start: the activation came while minimised.
        if ((wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && ::GetActiveWindow() == Handle()) ActivateOnce();
        return 0;
    case WM_CLOSE:
        Close();
        return 0;
    case WM_QUERYENDSESSION:
        // The session ends: a close request, so that a pass waiting for
        // the network stops at once (and closes the window); the system may go on.
        closeRequested_ = true;
        return TRUE;
    default:
        return Form::HandleMessage(message, wParam, lParam);
    }
}

}  // namespace dravenor::app
