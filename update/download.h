#pragma once
// One file fetched over HTTP: HEAD (its announced length goes to the
// progress before the GET starts), then GET with the body streaming into
// `file` as it arrives and its progress to `progress`; `file` is committed
// (it takes its target's place) only once the whole body is in. A failure of
// any kind leaves the commit undone, so the target is untouched. A body of
// more than maxBodyBytes fails before more than that reaches the file. Both
// requests wait under `cancel`.
#include <cstdint>
#include <string>

#include "core/cancellation.h"
#include "core/download_sink.h"
#include "http/body_sink.h"
#include "http/http_client.h"

namespace dravenor::update {

// A download's progress: the HEAD's announced length, then the GET's
// transfers (net::ProgressSink).
class DownloadProgress : public net::ProgressSink {
public:
    // The HEAD answer's Content-Length (-1: none), before the GET is sent.
    virtual void LengthAnnounced(std::int32_t length) = 0;
};

// Returns the HEAD answer's Content-Length (-1: none).
std::int32_t DownloadToFile(net::HttpClient& client, const std::string& url, core::DownloadSink& file,
                            std::uint64_t maxBodyBytes, const core::Cancellation& cancel,
                            DownloadProgress* progress = nullptr);

}  // namespace dravenor::update
