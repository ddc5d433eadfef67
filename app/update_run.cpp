#include "app/update_run.h"

#include <system_error>
#include <utility>

#include "app/pass_trace.h"
#include "core/exception.h"
#include "core/messages.h"
#include "core/text_rules.h"
#include "ui/application.h"

namespace dravenor::app {

namespace {

// How much longer than the package's run limit the window's thread waits for
// a stopped pass after its loop ended: ending the package's processes, the
// signature check's grace and a save's last write are each well inside it.
constexpr DWORD kStoppedPassMarginMs = 60000;

// Waits for `thread` to end, at most `limitMs`, while serving the messages
// other threads send to this thread's windows: the worker's status calls
// wait for the window's thread, which must not wait for the worker without
// answering them.
bool WaitServingSentMessages(HANDLE thread, DWORD limitMs) noexcept {
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        switch (::MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE)) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_OBJECT_0 + 1: {
            // Looking is enough: the sent messages are handled on the way, and
            // the posted ones stay where they are.
            MSG message;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            break;
        }
        default:
            return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        }
    }
}

std::string FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& thrown) {
        return core::WithFullStop(thrown.what());
    } catch (...) {
        return core::WithFullStop(core::messages::kUnknownFailure);
    }
}

}  // namespace

UpdateRun::UpdateRun(std::function<void()> onPassEnd)
    : settings_(ReadBuildSettings()), onPassEnd_(std::move(onPassEnd)), http_(settings_.client) {}

void UpdateRun::LoopRunning(MainWindow& window) {
    // A close came first (another program's, the session's end): no pass.
    if (passEnded_ || worker_) return;
    window_ = &window;
    outcome_ = Outcome::kRunning;
    try {
        worker_ = core::StartThread([this] { RunPass(*this); });
    } catch (const std::system_error& failure) {
        outcome_ = Outcome::kNotStarted;
        throw std::system_error(failure.code(), "the update pass's thread");
    }
}

void UpdateRun::RunPass(UpdateRun& run) noexcept {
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
}

void UpdateRun::CloseRequested(MainWindow& window) {
    if (passEnded_) {
        window.Close();
        return;
    }
    if (!worker_) {
        // Before the pass began: it never will, and the process ends as a
        // cancelled pass does.
        outcome_ = Outcome::kCancelled;
        SettlePassEnd();
        window.Close();
        return;
    }
    // The window goes at once; the pass stops at its next wait (or, while
    // the package runs, waits for it), and its end closes the loop.
    closeRequested_ = true;
    window.Hide();
    stop_.RequestStop();
}

void UpdateRun::SettlePassEnd() noexcept {
    passEnded_ = true;
    // The lock goes first: an error box that nobody answers must not hold
    // back the next start's pass.
    if (onPassEnd_) std::exchange(onPassEnd_, {})();
    switch (outcome_) {
    case Outcome::kDone:
        TracePassEnd(end_);
        return;
    case Outcome::kCancelled:
        TraceCancelled();
        return;
    default:
        // A failure's trace is written where it is shown (ReportFailure).
        return;
    }
}

void UpdateRun::PassEnded(MainWindow& window) {
    // The worker posted this as its last act: the wait is for its return.
    ::WaitForSingleObject(worker_.Get(), INFINITE);
    SettlePassEnd();
    if (outcome_ != Outcome::kFailed) {
        window.Close();
        return;
    }
    // The status lines keep how far the pass got; the user closes the window.
    ui::Application& application = ui::ProcessApplication();
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& failure) {
        application.ShowFailure(failure);
    } catch (...) {
        application.ShowFailure(core::Exception(core::messages::kUnknownFailure));
    }
    // Closed while the pass went on, or started hidden: nothing is left to
    // look at once the box is answered.
    if (closeRequested_ || !::IsWindowVisible(window.Handle())) window.Close();
}

bool UpdateRun::EndAfterLoop() noexcept {
    if (!worker_ || passEnded_) return true;
    // The loop ended under a running pass (a quit it did not ask for, a
    // failed GetMessageW): the pass stops, and must end before its window.
    stop_.RequestStop();
    if (!WaitServingSentMessages(worker_.Get(), settings_.maxPackageRunSeconds * 1000 + kStoppedPassMarginMs))
        return false;
    SettlePassEnd();
    // Nobody will see a box now; the failure is in the log all the same.
    if (outcome_ == Outcome::kFailed) {
        try {
            TraceFailure(FailureText(failure_));
        } catch (...) {}
    }
    return true;
}

int UpdateRun::ExitCode() const noexcept {
    switch (outcome_) {
    case Outcome::kFailed:
        return 1;
    case Outcome::kCancelled:
        return 2;
    default:
        return 0;
    }
}

}  // namespace dravenor::app
