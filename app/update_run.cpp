#include "app/update_run.h"

#include <utility>

#include "app/pass_trace.h"
#include "core/exception.h"
#include "ui/application.h"
#include "update/update_pass.h"

namespace dravenor::app {

UpdateRun::UpdateRun(std::function<void()> onPassEnd)
    : settings_(BuildSettings()), onPassEnd_(std::move(onPassEnd)), http_(settings_.client) {}

void UpdateRun::PassEnded() {
    if (onPassEnd_) std::exchange(onPassEnd_, {})();
}

void UpdateRun::KeepAlive() {
    if (window_ == nullptr) return;
    window_->KeepResponsive();
    if (window_->CloseRequested()) stop_.request_stop();
}

void UpdateRun::operator()(MainWindow& window) {
    window_ = &window;
    update::PassEnd end;
    try {
        end = update::UpdatePass(settings_.pass, window, platform_, http_, cancel_).Run();
    } catch (const core::UpdateCancelled&) {
        // Nothing of the transfer was saved and no package started.
        cancelled_ = true;
        http_.Disconnect();
        PassEnded();
        TraceCancelled();
        window.Close();
        return;
    } catch (const std::exception& failure) {
        // The status lines keep how far the pass got; the user closes the window.
        PassEnded();
        ui::TheApplication().ShowException(failure);
        return;
    }
    PassEnded();
    TracePassEnd(end);
    window.Close();
}

}  // namespace dravenor::app
