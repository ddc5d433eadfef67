#pragma once
// The main window: three status lines and the progress gauge, the view on
// which the update pass shows its steps. The window's thread only serves the
// window; what the window's events mean (the loop's start, a close request,
// the end of the pass) is its owner's to decide (app/update_run.h).
#include <windows.h>

#include <cstdint>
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
    // What the window's owner does, each on the window's thread.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The message loop runs and has come to the window's first message
        // of its own, posted when it was created: once per window, whether
        // it was shown (activated or not) or started hidden, and after any
        // close request that came before it.
        virtual void LoopRunning(MainWindow& window) = 0;
        // The user (the close box, Alt+F4, the system menu's Close), a
        // close of the hidden application window, or the end of the session
        // asks the window to close.
        virtual void CloseRequested(MainWindow& window) = 0;
        // The pass's worker has ended (PostPassEnded).
        virtual void PassEnded(MainWindow& window) = 0;
    };

    // Creates the window, hidden. Without an owner nothing runs and a close
    // request closes the window.
    explicit MainWindow(Owner* owner = nullptr);

    // Hides the window and ends the program's message loop: closing the main
    // window ends the program.
    void Close();
    // Hides the window; the loop goes on.
    void Hide();
    // From any thread: the pass has ended; the owner hears it on the
    // window's thread, after every line and gauge position the pass set.
    void PostPassEnded();

    // The status view, for the pass on its worker thread (or any thread):
    // each call is a message sent to the window's thread, so the lines and the
    // gauge change in the order the pass sets them, and each call returns once
    // the window has taken its change.
    std::string InstallLine() const override;
    void SetInstallLine(const std::string& text) override { SendLine(kInstallLineId, text); }
    void SetVersionLine(const std::string& text) override { SendLine(kVersionLineId, text); }
    void SetPatternLine(const std::string& text) override { SendLine(kPatternLineId, text); }
    void SetProgress(std::int32_t position) override;

private:
    friend class ui::Window<MainWindow>;
    friend class ui::Form<MainWindow>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Places the controls by the form's current scale and font.
    void LayOutControls();
    void SendLine(ControlId line, const std::string& text);
    ui::Label& LineOf(ControlId line);

    ui::Label installLine_;
    ui::Label versionLine_;
    ui::Gauge gauge_;
    ui::Label patternLine_;
    Owner* owner_;
};

}  // namespace dravenor::app
