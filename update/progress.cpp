// The gauge follows each GET: count of the announced length, in percent.
#include "app/main_window.h"
#include "core/progress.h"
#include "ui/responsive.h"

namespace dravenor {

void TForm1::IdHTTP1Work(net::HttpClient& /*sender*/, net::WorkMode /*workMode*/, std::int32_t workCount) {
    CGauge1.SetProgress(ProgressPosition(workCount, DownloadSize));
    ui::KeepWindowsResponsive();
}

}  // namespace dravenor
