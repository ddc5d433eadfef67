// The pattern update: is the newest pattern installed; if not, fetch the
// vendor's package, check its signature, run it, wait for it, delete it.
#include "app/main_window.h"
#include "build_config.h"
#include "core/exception.h"
#include "core/text_rules.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/signature.h"
#include "sys/wide_text.h"
#include "ui/wait.h"

#include <optional>
#include <string>

namespace dravenor {

void TForm1::UpdatePattern(std::int32_t version) {
    const std::string versionText = IntToStr(version);
    const std::string installedPattern = InstallPath + "lpt$vpn." + versionText;
    const std::string url =
        std::string("http://") + DRAVENOR_DOWNLOAD_HOST + "/support/downloads/pattern/LPT$" + versionText + ".exe";
    const std::string package = InstallPath + "/LPT$" + versionText + ".exe";

    Label2.SetCaption("最新病毒碼:" + versionText);
    if (sys::FileAgePresent(installedPattern)) {
        Label3.SetCaption("已經是最新的病毒碼了!!");
        return;
    }

    Label3.SetCaption("下載病毒碼中...");
    DownloadToFile(url, package);
    Label3.SetCaption("下載病毒碼完成!!");
    IdHTTP1.Disconnect();

    // Downloaded code runs only when it carries a valid signature from a
    // pinned signer; the file stays locked against writers from the check
    // until the process has started, so the checked bytes are the bytes run.
    const auto pins = sys::ParsePins(DRAVENOR_SIGNER_PINS);
    std::optional<sys::VerifiedPackage> verified;
    if (pins) verified = sys::VerifiedPackage::Open(package, *pins);
    if (!verified) {
        sys::DeleteFileQuietly(package);
        if (!pins) throw EUpdateError(std::string("簽章信任設定無效: ") + DRAVENOR_SIGNER_PINS);
        throw EUpdateError("病毒碼檔案的數位簽章無效: " + package);
    }
    unsigned long startError = 0;
    sys::UniqueHandle process = sys::StartProgram(package, SW_SHOW, startError);
    verified->Release();
    if (!process) {
        // Reporting success for a package that never ran would leave the
        // pattern silently out of date.
        sys::DeleteFileQuietly(package);
        throw EUpdateError("無法執行病毒碼檔案 " + package + ":" + sys::SystemErrorText(startError, package));
    }
    ui::WaitServingWindows(process.Get());

    Label3.SetCaption("病毒碼解壓縮完成!!");
    sys::DeleteFileQuietly(package);
}

}  // namespace dravenor
