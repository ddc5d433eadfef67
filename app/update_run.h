#pragma once
// The program's one update pass and the thread model around it. The pass
// runs on one worker thread, started once the main window exists and the
// message loop runs (whether the window was shown or the start asked for it
// hidden); the window's thread only serves the window. The pass shows its
// steps through the window's status view (messages sent to the window's
// thread). A close request asks for the stop and returns at once: the window
// hides, every wait of the pass ends at the stop (except the package's run,
// which the pass waits out within its limit); a close that comes before the
// pass began means no pass at all. The pass's end comes back to the window's
// thread as a message: there the one-pass lock is let go and the pass's trace
// written; then a normal end closes the window, a failure shows the error box
// (the window stays open until the user closes it), a cancelled pass closes
// it. However the loop ends, the worker has ended before the window goes
// (EndAfterLoop).
#include <exception>
#include <functional>

#include "app/main_window.h"
#include "app/build_settings.h"
#include "app/system_platform.h"
#include "core/cancellation.h"
#include "core/threads.h"
#include "http/http_client.h"
#include "update/update_pass.h"

namespace dravenor::app {

class UpdateRun : public MainWindow::Owner {
public:
    // `onPassEnd` runs once, on the window's thread, as soon as the pass's end
    // arrives there (normal, failed or cancelled, or a close before it
    // began), before the window closes or the error box shows.
    explicit UpdateRun(std::function<void()> onPassEnd = {});
    // EndAfterLoop must have been called (and returned true) if the pass began.
    ~UpdateRun() override = default;
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // On the window's thread, once its loop has ended for whatever reason (the
    // window closed, a quit nobody expected, a failed GetMessageW): stops the
    // pass and waits for its worker to end, serving what the worker sends to
    // the window meanwhile, then settles a pass's end that the loop never
    // took (its lock, its trace). False only when the worker did not end
    // within the package's run limit and a margin: the window and this object
    // must then be left to the process's exit, as the worker may still use them.
    bool EndAfterLoop() noexcept;

    // Scheduled tasks and scripts must be able to tell a failed pass, and one
    // cut short by a close (nothing of that transfer saved, no package
    // started), from a good one: 1 for a failure, 2 for a cancelled pass,
    // 0 otherwise.
    int ExitCode() const noexcept;

private:
    enum class Outcome { kNotStarted, kRunning, kDone, kCancelled, kFailed };

    void LoopRunning(MainWindow& window) override;
    void CloseRequested(MainWindow& window) override;
    void PassEnded(MainWindow& window) override;
    // The lock and the trace of a pass's end, once.
    void SettlePassEnd() noexcept;

    // The worker's whole life.
    static void RunPass(UpdateRun& run) noexcept;

    const BuildSettings settings_;
    std::function<void()> onPassEnd_;
    core::StopSource stop_;
    SystemPlatform platform_{stop_.Token(), settings_.packageNameRule, settings_.maxPackageRunSeconds};
    net::HttpClient http_;
    MainWindow* window_ = nullptr;
    core::UniqueThread worker_;
    // Written by the worker before it posts the pass's end; read on the
    // window's thread after that message (or after the worker's end), once
    // the worker has ended.
    Outcome outcome_ = Outcome::kNotStarted;
    update::PassEnd end_;
    std::exception_ptr failure_;
    // The window's thread's own state.
    bool passEnded_ = false;
    bool closeRequested_ = false;
};

}  // namespace dravenor::app
