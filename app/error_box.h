#pragma once
#include <exception>
#include <string_view>

#include "ui/application.h"

namespace dravenor::app {

// The error box: the message with the full-stop rule, the application's title
// as caption, a stop icon and one OK button.
void ShowErrorBox(const ui::Application& application, std::string_view message);

// A failure as the program reports it: an error event with the box's text
// (app/pass_trace.h; for a package the signature check refused, with the
// refusing rule too), then the error box. Where nobody can see a box (the
// window station is not visible: a task that runs whether the user is logged
// on or not, a service) none is shown; the message loop ends instead, so the
// process ends at once (exit code 1) rather than wait for an answer that
// never comes.
void ReportFailure(const ui::Application& application, const std::exception& failure);

}  // namespace dravenor::app
