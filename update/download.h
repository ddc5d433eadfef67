#pragma once
// One file fetched over HTTP: HEAD (its length goes to downloadSize), GET into
// memory, then one write to the target path. The target is untouched unless
// the transfer succeeded. A body of more than maxBodyBytes fails.
#include <cstdint>
#include <string>

#include "net/http_client.h"

namespace dravenor {

void DownloadToFile(net::HttpClient& client, const std::string& url, const std::string& path,
                    std::int32_t& downloadSize, std::uint64_t maxBodyBytes);

}  // namespace dravenor
