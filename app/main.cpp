// Process entry: set up the application, create the main window, run the
// loop. The update pass itself runs from the window's first activation.
#include <windows.h>

#include <memory>

#include "app/error_box.h"
#include "app/main_window.h"
#include "ui/application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace dravenor;
    ui::Application& application = ui::TheApplication();
    application.OnShowException = [&application](const std::exception& failure) {
        ShowErrorBox(application, failure.what());
    };
    std::unique_ptr<TForm1> mainWindow;
    try {
        application.Initialize();
        application.SetTitle(kApplicationTitle);
        mainWindow = std::make_unique<TForm1>();  // Form1 stays null when this fails
        Form1 = mainWindow.get();
        application.Run();
    } catch (const std::exception& failure) {
        application.ShowException(failure);
    }
    mainWindow.reset();
    Form1 = nullptr;
    // Scheduled tasks and scripts must be able to tell a failed pass from a good one.
    return application.FailureShown() ? 1 : 0;
}
