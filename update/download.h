#pragma once
// One file fetched over HTTP: HEAD (its length goes to downloadSize before
// the GET starts), GET into memory with its progress to `progress`, then one
// save of the whole body to the target path. The target is untouched unless
// the transfer succeeded. A body of more than maxBodyBytes fails before more
// than that is held. Both requests wait under `cancel`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/cancellation.h"
#include "net/http_client.h"

namespace dravenor::update {

// Writes a body as the file at path (sys::SaveToFile in the program).
using SaveFile = std::function<void(const std::string& path, const void* data, std::size_t size)>;

void DownloadToFile(net::HttpClient& client, const std::string& url, const std::string& path,
                    std::int32_t& downloadSize, std::uint64_t maxBodyBytes, const SaveFile& save,
                    const core::Cancellation& cancel, net::ProgressSink* progress = nullptr);

}  // namespace dravenor::update
