#pragma once
// The build's settings as the update pass takes them: one value, filled in
// by the program from its generated build settings, or by a test.
#include <cstdint>
#include <optional>
#include <string>

#include "authenticode/signer_pins.h"

namespace dravenor::update {

struct PassSettings {
    // [https://]host[:port] of each server: plain HTTP unless "https://" leads.
    std::string updateHost;    // the version file's server
    std::string downloadHost;  // the package server
    // DRAVENOR_SIGNER_PINS, read once; empty when the setting is malformed,
    // which fails the pass when its package is to be checked.
    std::optional<authenticode::SignerPins> signerPins;
    std::string pinSetting;         // DRAVENOR_SIGNER_PINS as configured, for the error that names it
    std::uint64_t maxPackageBytes;  // the largest pattern package the pass accepts
    // DRAVENOR_VERSION_FILE_PINS, read once: with no pin, the version file
    // is taken as it comes; with pins, only with a detached signature that
    // they trust, a serial that does not go back and an expiry not passed.
    // Empty when the setting is malformed, which fails the pass before its
    // first request.
    std::optional<authenticode::SignerPins> versionFilePins = authenticode::SignerPins();
    std::string versionFilePinSetting = {};  // DRAVENOR_VERSION_FILE_PINS as configured
};

}  // namespace dravenor::update
