/*
 * Asks for a file's length by HEAD, then streams it by GET into a sink and commits that.
 */
#include "update/download.h"

namespace dravenor::update {

std::int32_t DownloadToFile(net::HttpClient& client, const std::string& url, core::DownloadSink& file,
                            std::uint64_t maxBodyBytes, const core::Cancellation& cancel, DownloadProgress* progress) {
    const std::int32_t announced = client.Head(url, cancel).contentLength;
    if (progress != nullptr) progress->LengthAnnounced(announced);
    client.Get(url, file, maxBodyBytes, cancel, progress);
    // Reached only if Get did not throw: an exception there skips the commit.
    file.Commit();
    return announced;
}

}  // namespace dravenor::update
