// The window's download: the portable DownloadToFile with the window's client
// and its DownloadSize.
#include "app/main_window.h"
#include "update/download.h"

namespace dravenor {

void TForm1::DownloadToFile(const std::string& url, const std::string& path, std::uint64_t maxBodyBytes) {
    dravenor::DownloadToFile(IdHTTP1, url, path, DownloadSize, maxBodyBytes);
}

}  // namespace dravenor
