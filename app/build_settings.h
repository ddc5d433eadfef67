#pragma once
// The build's settings (generated build_config.h) as one value: read here
// and nowhere else, then handed to the update pass and its client.
#include <cstdint>

#include "http/client_settings.h"
#include "signature_check/signature.h"
#include "update/pass_settings.h"

namespace dravenor::app {

struct BuildSettings {
    update::PassSettings pass;
    net::ClientSettings client;  // the HTTP client's waits and slow-transfer rule
    // How strictly a package must name itself in its version resource.
    sys::PackageNameRule packageNameRule;
    // How long the package and the processes it starts may run in all.
    std::uint32_t maxPackageRunSeconds;
};

BuildSettings ReadBuildSettings();

}  // namespace dravenor::app
