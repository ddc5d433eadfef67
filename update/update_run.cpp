// The update pass: installation check, newest version, pattern update, close.
// A failure leaves at once; the window's message handling shows it.
#include "app/main_window.h"

namespace dravenor {

void TForm1::FormActivate(ui::Form& /*sender*/) {
    if (CheckInstalled()) {
        const std::int32_t version = GetLatestVersion();
        UpdatePattern(version);
    }
    Form1->Close();
}

}  // namespace dravenor
