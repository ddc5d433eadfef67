#include "app/update_run.h"

#include "ui/application.h"
#include "ui/responsive.h"
#include "update/update_pass.h"

namespace dravenor {

UpdateRun::UpdateRun() : settings_(BuildSettings()), http_(settings_.client) {
    // A slow or stalled server holds the thread between progress events too.
    http_.OnIdle = [](net::HttpClient&) { ui::KeepWindowsResponsive(); };
}

void UpdateRun::operator()(MainWindow& window) {
    try {
        update::UpdatePass(settings_.pass, window, platform_, http_).Run();
    } catch (const std::exception& failure) {
        // The status lines keep how far the pass got; the user closes the window.
        ui::TheApplication().ShowException(failure);
        return;
    }
    window.Close();
}

}  // namespace dravenor
