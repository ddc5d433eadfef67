#pragma once
// The build's settings (generated build_config.h) as one value: read here
// and nowhere else, then handed to the update pass and its client.
#include "update/settings.h"

namespace dravenor {

struct Settings {
    update::Settings pass;
    int readTimeoutMilliseconds;  // longest wait for answer data from a server
};

Settings BuildSettings();

}  // namespace dravenor
