#include "app/update_run.h"

#include <process.h>

#include <system_error>
#include <utility>

#include "app/pass_trace.h"
#include "core/exception.h"
#include "core/messages.h"
#include "ui/application.h"

namespace dravenor::app {

UpdateRun::UpdateRun(std::function<void()> onPassEnd)
    : settings_(BuildSettings()), onPassEnd_(std::move(onPassEnd)), http_(settings_.client) {}

UpdateRun::~UpdateRun() {
    if (!worker_) return;
    // Only a start-up that failed after the pass began gets here with the
    // pass still running: it stops, and its thread must end before what it uses.
    stop_.RequestStop();
    ::WaitForSingleObject(worker_.Get(), INFINITE);
}

void UpdateRun::FirstShown(MainWindow& window) {
    window_ = &window;
    // _beginthreadex rather than CreateThread, so that the C runtime knows the thread.
    worker_ = sys::UniqueHandle(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &RunPass, this, 0, nullptr)));
    if (!worker_) throw std::system_error(errno, std::generic_category(), "the update pass's thread");
}

unsigned __stdcall UpdateRun::RunPass(void* argument) {
    UpdateRun& run = *static_cast<UpdateRun*>(argument);
    const core::Cancellation cancel = run.stop_.Token();
    try {
        run.end_ = update::UpdatePass(run.settings_.pass, *run.window_, run.platform_, run.http_, cancel).Run();
        run.outcome_ = Outcome::kDone;
    } catch (const core::UpdateCancelled&) {
        // Nothing of the transfer was saved and no package started.
        run.http_.Disconnect();
        run.outcome_ = Outcome::kCancelled;
    } catch (...) {
        run.failure_ = std::current_exception();
        run.outcome_ = Outcome::kFailed;
    }
    run.window_->PostPassEnded();
    return 0;
}

void UpdateRun::CloseRequested(MainWindow& window) {
    if (!worker_ || passEnded_) {
        window.Close();
        return;
    }
    // The window goes at once; the pass stops at its next wait (or, while
    // the package runs, waits for it), and its end closes the loop.
    closeRequested_ = true;
    window.Hide();
    stop_.RequestStop();
}

void UpdateRun::PassEnded(MainWindow& window) {
    // The worker posted this as its last act: the wait is for its return.
    ::WaitForSingleObject(worker_.Get(), INFINITE);
    passEnded_ = true;
    // The lock goes first: an error box that nobody answers must not hold
    // back the next start's pass.
    if (onPassEnd_) std::exchange(onPassEnd_, {})();
    switch (outcome_) {
    case Outcome::kDone:
        TracePassEnd(end_);
        window.Close();
        return;
    case Outcome::kCancelled:
        TraceCancelled();
        window.Close();
        return;
    default:
        break;
    }
    // The status lines keep how far the pass got; the user closes the window.
    // The failure's trace is written where it is shown (ReportFailure).
    ui::Application& application = ui::ProcessApplication();
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& failure) {
        application.ShowFailure(failure);
    } catch (...) {
        application.ShowFailure(core::Exception(core::messages::kUnknownFailure));
    }
    // Closed while the pass went on: nothing is left to look at once the box is answered.
    if (closeRequested_) window.Close();
}

}  // namespace dravenor::app
