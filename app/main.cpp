// Process entry: set up the application, create the main window, run the
// loop. The update pass runs on its own thread once the loop runs
// (app/update_run.h).
#include <windows.h>

#include <memory>
#include <optional>

#include "app/error_box.h"
#include "app/main_window.h"
#include "app/pass_trace.h"
#include "app/single_instance.h"
#include "app/system_dll_loading.h"
#include "app/update_run.h"
#include "ui/application.h"
#include "update/texts.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace dravenor;
    using namespace dravenor::app;
    RestrictDllSearchToSystemFolder();
    // One pass per machine, decided before any window or registry access: a
    // start while a pass runs only brings that pass forward (in its own
    // session) and says so in the log. The lock is held until the pass ends;
    // earlier processes that only show their error box make way for this one.
    std::optional<SingleInstance> onePass = SingleInstance::Take();
    if (!onePass) {
        // An administrator sees a pass that never ends in the log, start by start.
        const std::optional<PassHolder> holder = ReadPassHolder();
        TracePassRunning(holder);
        // Another session's window is nobody's here to bring forward.
        if (!holder || InThisSession(*holder)) BringRunningWindowForward();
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
    // Whatever ended the loop, the pass's worker ends before the window and
    // the run it uses. One that does not end leaves both to the process's
    // end, which no destructor may run before: a pass that never ended failed.
    if (updateRun && !updateRun->EndAfterLoop()) ::ExitProcess(1);
    mainWindow.reset();
    // Scheduled tasks and scripts must be able to tell a failed pass, and one
    // cut short, from a good one.
    if (application.FailureShown()) return 1;
    return updateRun ? updateRun->ExitCode() : 0;
}
