#pragma once
// The build's settings as the update pass takes them: one value, filled in
// by the program from its generated build settings, or by a test.
#include <cstdint>
#include <string>

namespace dravenor::update {

struct Settings {
    std::string updateHost;         // host[:port] of the version file's server
    std::string downloadHost;       // host[:port] of the package server
    std::string signerPins;         // ";"-separated SHA-256 pins, handed to the package check as configured
    std::uint64_t maxPackageBytes;  // the largest pattern package the pass accepts
};

}  // namespace dravenor::update
