#pragma once
#include <string_view>

#include "ui/application.h"

namespace dravenor::app {

// The error box: the message with the full-stop rule, the application's title
// as caption, a stop icon and one OK button.
void ShowErrorBox(const ui::Application& application, std::string_view message);

}  // namespace dravenor::app
