#pragma once
// The program's one update pass, as the main window's first activation runs
// it: the pass on the window and the system; on a normal end the window
// closes, on a failure the error box shows it and the window stays open; a
// close request that a checkpoint of the pass takes (a wait for a server, a
// move of the gauge) stops the pass there.
#include <functional>
#include <stop_token>

#include "app/main_window.h"
#include "app/settings.h"
#include "app/system_platform.h"
#include "core/cancellation.h"
#include "net/http_client.h"

namespace dravenor::app {

class UpdateRun {
public:
    // `onPassEnd` runs once, on the window's thread, as soon as the pass has
    // ended (normally, failed or cancelled), before the window closes or the
    // error box shows. The pass's trace is written then too (app/pass_trace.h;
    // a failure's where the failure is shown).
    explicit UpdateRun(std::function<void()> onPassEnd = {});
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    void operator()(MainWindow& window);
    // The user closed the window while the pass waited for the network.
    bool Cancelled() const noexcept { return cancelled_; }

private:
    // The pass's checkpoints: the window is served, and a close request
    // that it took (or the end of the session) stops the pass.
    void KeepAlive();

    void PassEnded();

    const Settings settings_;
    std::function<void()> onPassEnd_;
    MainWindow* window_ = nullptr;
    std::stop_source stop_;
    const core::Cancellation cancel_{stop_.get_token(), [this] { KeepAlive(); }};
    SystemPlatform platform_{cancel_};
    // Lives as long as the program: a connection that a failed pass left
    // open stays so until the program ends.
    net::HttpClient http_;
    bool cancelled_ = false;
};

}  // namespace dravenor::app
