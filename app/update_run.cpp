#include "app/update_run.h"

#include "core/exception.h"
#include "ui/application.h"
#include "update/update_pass.h"

namespace dravenor {

UpdateRun::UpdateRun() : settings_(BuildSettings()), http_(settings_.client) {}

void UpdateRun::operator()(MainWindow& window) {
    // A slow or stalled server holds the thread between progress events too.
    http_.OnIdle = [&window](net::HttpClient&) { window.StayResponsive(); };
    // So does a slow signature check, which runs on a worker meanwhile.
    platform_.OnCheckWait = [&window] { window.StayResponsive(); };
    try {
        update::UpdatePass(settings_.pass, window, platform_, http_).Run();
    } catch (const EUpdateCancelled&) {
        // Nothing of the transfer was saved and no package started.
        cancelled_ = true;
        http_.Disconnect();
        window.Close();
        return;
    } catch (const std::exception& failure) {
        // The status lines keep how far the pass got; the user closes the window.
        ui::TheApplication().ShowException(failure);
        return;
    }
    window.Close();
}

}  // namespace dravenor
