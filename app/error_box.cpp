#include "app/error_box.h"

#include "core/text_rules.h"
#include "sys/wide_text.h"

namespace dravenor::app {

void ShowErrorBox(const ui::Application& application, std::string_view message) {
    ::MessageBoxW(application.Handle(), sys::Widen(core::WithFullStop(message)).c_str(),
                  sys::Widen(application.Title()).c_str(), MB_OK | MB_ICONSTOP);
}

}  // namespace dravenor::app
