#include "app/error_box.h"

#include "app/pass_trace.h"
#include "app/resource_ids.h"
#include "core/exception.h"
#include "core/text_rules.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"
#include "sys/window_station.h"

namespace dravenor::app {

namespace {

// The exe's Common Controls 6 manifest as an activation context. It is made
// only for the error box: in the process's default context it would make
// every start load comctl32 for the window's Static lines.
sys::UniqueActivationContext CommonControlsContext() {
    ACTCTXW description{};
    description.cbSize = sizeof(description);
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.hModule = ::GetModuleHandleW(nullptr);
    description.lpResourceName = MAKEINTRESOURCEW(DRAVENOR_COMMON_CONTROLS_MANIFEST_ID);
    return sys::UniqueActivationContext(::CreateActCtxW(&description));
}

}  // namespace

void ShowErrorBox(const ui::Application& application, std::string_view message) {
    // The box's buttons in the system's visual style. Without the context
    // (it cannot be made) the box still shows, in the classic style.
    const sys::UniqueActivationContext context = CommonControlsContext();
    const sys::UniqueActivation activation = sys::Activate(context);
    ::MessageBoxW(application.Handle(), sys::Widen(core::WithFullStop(message)).c_str(),
                  sys::Widen(application.Title()).c_str(), MB_OK | MB_ICONSTOP);
}

void ReportFailure(const ui::Application& application, const std::exception& failure) {
    const std::string_view message = failure.what();
    // The log also names the check's refusing rule; the box keeps its text.
    const auto* refused = dynamic_cast<const core::SignatureRefused*>(&failure);
    TraceFailure(core::WithFullStop(message), refused ? std::string_view(refused->RefusedBy()) : std::string_view());
    if (sys::WindowStationVisible()) {
        ShowErrorBox(application, message);
        return;
    }
    ::PostQuitMessage(0);
}

}  // namespace dravenor::app
