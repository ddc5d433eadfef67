#include "update/download.h"

#include "net/memory_buffer.h"

namespace dravenor::update {

void DownloadToFile(net::HttpClient& client, const std::string& url, const std::string& path,
                    std::int32_t& downloadSize, std::uint64_t maxBodyBytes, const SaveFile& save,
                    const core::Cancellation& cancel, net::ProgressSink* progress) {
    // The whole body is held in memory and written at the end, so a failed
    // transfer never leaves a partial file behind. The buffer is freed on
    // every way out of this function.
    net::MemoryBuffer buffer;
    downloadSize = client.Head(url, cancel).contentLength;
    client.Get(url, buffer, maxBodyBytes, cancel, progress);
    save(path, buffer.Data(), buffer.Size());
}

}  // namespace dravenor::update
