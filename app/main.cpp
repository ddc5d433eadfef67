// Process entry: set up the application, create the main window, run the
// loop. The update pass runs on its own thread from the window's first
// showing (app/update_run.h).
#include <windows.h>

#include <memory>
#include <optional>

#include "app/error_box.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/system_dll_loading.h"
#include "app/update_run.h"
#include "ui/application.h"
#include "update/texts.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace dravenor;
    using namespace dravenor::app;
    RestrictDllSearchToSystemFolder();
    // One pass per logon session, decided before any window or registry
    // access: a start while a pass runs only brings that pass forward. The
    // lock is held until the pass ends; earlier processes that only show
    // their error box make way for this one.
    std::optional<SingleInstance> onePass = SingleInstance::Take();
    if (!onePass) {
        BringRunningWindowForward();
        return 0;
    }
    StepAsideFinishedPasses();
    ui::Application& application = ui::ProcessApplication();
    application.SetFailureBox([&application](const std::exception& failure) { ReportFailure(application, failure); });
    std::optional<UpdateRun> updateRun;
    std::unique_ptr<MainWindow> mainWindow;
    try {
        application.Initialize();
        application.SetTitle(update::texts::kApplicationTitle);
        updateRun.emplace([&onePass] { onePass.reset(); });
        mainWindow = std::make_unique<MainWindow>(&*updateRun);
        application.Run(mainWindow->Handle());
    } catch (const std::exception& failure) {
        onePass.reset();
        application.ShowFailure(failure);
    }
    mainWindow.reset();
    // Scheduled tasks and scripts must be able to tell a failed pass, and one
    // the user cut short, from a good one.
    if (application.FailureShown()) return 1;
    return updateRun && updateRun->Cancelled() ? 2 : 0;
}
