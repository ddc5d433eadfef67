#pragma once
// The program's one update pass and the thread model around it. The pass
// runs on one worker thread, started on the main window's first showing; the
// window's thread only serves the window. The pass shows its steps through
// the window's status view (messages sent to the window's thread). A close
// request asks for the stop and returns at once: the window hides, every wait
// of the pass ends at the stop (except the package's run, which the pass
// waits out). The pass's end comes back to the window's thread as a message:
// there the one-pass lock is let go and the pass's trace written; then a
// normal end closes the window, a failure shows the error box (the window
// stays open until the user closes it), a cancelled pass closes it.
#include <exception>
#include <functional>

#include "app/main_window.h"
#include "app/settings.h"
#include "app/system_platform.h"
#include "core/cancellation.h"
#include "net/http_client.h"
#include "sys/unique_handle.h"
#include "update/update_pass.h"

namespace dravenor::app {

class UpdateRun : public MainWindow::Owner {
public:
    // `onPassEnd` runs once, on the window's thread, as soon as the pass's end
    // arrives there (normal, failed or cancelled), before the window closes or
    // the error box shows.
    explicit UpdateRun(std::function<void()> onPassEnd = {});
    // The worker has ended by then: the window's loop ends only after the
    // pass's end came (or before the pass began).
    ~UpdateRun() override;
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // The user closed the window while the pass waited for a server or the
    // signature check: nothing of that transfer was saved, no package started.
    bool Cancelled() const noexcept { return outcome_ == Outcome::kCancelled; }

private:
    enum class Outcome { kNotStarted, kRunning, kDone, kCancelled, kFailed };

    void FirstShown(MainWindow& window) override;
    void CloseRequested(MainWindow& window) override;
    void PassEnded(MainWindow& window) override;

    static unsigned __stdcall RunPass(void* run);

    const Settings settings_;
    std::function<void()> onPassEnd_;
    core::StopSource stop_;
    SystemPlatform platform_{stop_.Token(), settings_.packageNameRule};
    net::HttpClient http_;
    MainWindow* window_ = nullptr;
    sys::UniqueHandle worker_;
    // Written by the worker before it posts the pass's end; read on the
    // window's thread after that message, once the worker has ended.
    Outcome outcome_ = Outcome::kNotStarted;
    update::PassEnd end_;
    std::exception_ptr failure_;
    // The window's thread's own state.
    bool passEnded_ = false;
    bool closeRequested_ = false;
};

}  // namespace dravenor::app
