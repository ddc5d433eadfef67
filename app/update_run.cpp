#include "app/update_run.h"

#include "core/exception.h"
#include "ui/application.h"
#include "update/update_pass.h"

namespace dravenor::app {

UpdateRun::UpdateRun() : settings_(BuildSettings()), http_(settings_.client) {}

void UpdateRun::KeepAlive() {
    if (window_ == nullptr) return;
    window_->KeepResponsive();
    if (window_->CloseRequested()) stop_.request_stop();
}

void UpdateRun::operator()(MainWindow& window) {
    window_ = &window;
    try {
        update::UpdatePass(settings_.pass, window, platform_, http_, cancel_).Run();
    } catch (const core::UpdateCancelled&) {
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

}  // namespace dravenor::app
