#pragma once
// The build's settings as the update pass takes them: one value, filled in
// by the program from its generated build settings, or by a test.
#include <cstdint>
#include <optional>
#include <string>

#include "authenticode/signer_pins.h"

namespace dravenor::update {

struct Settings {
    std::string updateHost;    // host[:port] of the version file's server
    std::string downloadHost;  // host[:port] of the package server
    // DRAVENOR_SIGNER_PINS, read once; empty when the setting is malformed,
    // which fails the pass when its package is to be checked.
    std::optional<authenticode::SignerPins> signerPins;
    std::string pinSetting;         // DRAVENOR_SIGNER_PINS as configured, for the error that names it
    std::uint64_t maxPackageBytes;  // the largest pattern package the pass accepts
};

}  // namespace dravenor::update
