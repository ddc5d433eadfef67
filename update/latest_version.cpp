// The newest pattern version: the update server's version file, fetched into
// the install folder, read, and deleted again.
#include "app/main_window.h"
#include "build_config.h"
#include "core/exception.h"
#include "core/text_rules.h"
#include "sys/files.h"
#include "sys/profile.h"

namespace dravenor {

std::int32_t TForm1::GetLatestVersion() {
    const std::string url = std::string("http://") + DRAVENOR_UPDATE_HOST + "/quickvane/server.ini";
    const std::string copy = InstallPath + "/server.ini";

    Label2.SetCaption("連線至伺服器...");
    // A version file is a few lines; a server that sends more is not one.
    constexpr std::uint64_t kVersionFileLimit = 65536;
    DownloadToFile(url, copy, kVersionFileLimit);
    Label2.SetCaption("連線至伺服器...OK!");
    IdHTTP1.Disconnect();

    const std::string text = sys::ReadProfileString(copy, "PATTERN", "Version");
    sys::DeleteFileQuietly(copy);

    // A version file without a valid number (a captive portal's page, a broken
    // upload) must not lead to fetching and running a package for a version
    // the server never announced.
    const std::optional<std::int32_t> version = ParseInt32(text);
    if (!version) throw EUpdateError("伺服器的版本檔中沒有有效的病毒碼版本");
    return *version;
}

}  // namespace dravenor
