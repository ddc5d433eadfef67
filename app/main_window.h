#pragma once
// The main window: three status lines and the progress gauge, the view on
// which the update pass shows its steps. What runs on the window's first
// activation is given by its owner (the update pass, in the program).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/form.h"
#include "ui/gauge.h"
#include "ui/label.h"
#include "update/status_view.h"

namespace dravenor::app {

// Names that other programs see, kept from the window's original design so
// that tests, assistive tools and scripts find it: the window class "TForm1",
// the gauge's class "TCGauge" (ui/gauge.h), and the control IDs of Label1,
// Label2, Label3 and CGauge1, which are the install, version and pattern
// lines and the gauge.
inline constexpr wchar_t kMainWindowClass[] = L"TForm1";
enum ControlId { kInstallLineId = 101, kVersionLineId = 102, kPatternLineId = 103, kGaugeId = 104 };

class MainWindow : public ui::Form<MainWindow>, public update::StatusView {
public:
    using FirstActivation = std::function<void(MainWindow&)>;
    // Creates the window, hidden. `onFirstActivation` runs once per process:
    // the first time the window gets the focus while not minimised.
    explicit MainWindow(FirstActivation onFirstActivation = {});

    // Hides the window and ends the program's message loop: closing the main
    // window ends the program.
    void Close();
    // Whether the user (or the system, ending the session) asked the window to close.
    bool CloseRequested() const noexcept { return closeRequested_; }
    // For the checkpoints of the pass's waits and progress: lets the system
    // see the thread alive and takes a close request from the queue (the
    // window then closes). What a close request means for the pass is its
    // owner's to decide (app/update_run.h).
    void KeepResponsive();

    std::string InstallLine() const override { return installLine_.Caption(); }
    void SetInstallLine(const std::string& text) override { installLine_.SetCaption(text); }
    void SetVersionLine(const std::string& text) override { versionLine_.SetCaption(text); }
    void SetPatternLine(const std::string& text) override { patternLine_.SetCaption(text); }
    void SetProgress(std::int32_t position) override;

private:
    friend class ui::Window<MainWindow>;
    friend class ui::Form<MainWindow>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Places the controls by the form's current scale and font.
    void LayOutControls();
    void ActivateOnce();

    ui::Label installLine_;
    ui::Label versionLine_;
    ui::Gauge gauge_;
    ui::Label patternLine_;
    FirstActivation onFirstActivation_;
    bool activated_ = false;
    bool closeRequested_ = false;
};

}  // namespace dravenor::app
