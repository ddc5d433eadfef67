/*
 * Converts the build's macros into one BuildSettings value, parsing the pin lists and scaling
 * units; a pin list that does not parse is passed on as an empty optional, not reported here.
 */
#include "app/build_settings.h"

#include "build_config.h"

namespace dravenor::app {
namespace {

// DRAVENOR_TLS_PINS by the rule of the signer pins; none when malformed.
std::optional<std::vector<std::string>> TlsPins() {
    const std::optional<authenticode::SignerPins> pins = authenticode::SignerPins::Parse(DRAVENOR_TLS_PINS);
    if (!pins) return std::nullopt;
    return pins->Hex();
}

}  // namespace

BuildSettings ReadBuildSettings() {
    // Members are filled by position, so this order must follow the structs' declarations. The
    // package limit is widened to 64 bits before multiplying: 4096 MiB gives 4294967296 bytes, one
    // more than 32 bits hold.
    return BuildSettings{
        update::PassSettings{DRAVENOR_UPDATE_HOST, DRAVENOR_DOWNLOAD_HOST,
                             authenticode::SignerPins::Parse(DRAVENOR_SIGNER_PINS), DRAVENOR_SIGNER_PINS,
                             std::uint64_t{DRAVENOR_MAX_PACKAGE_MIB} * 1024 * 1024,
                             authenticode::SignerPins::Parse(DRAVENOR_VERSION_FILE_PINS), DRAVENOR_VERSION_FILE_PINS},
        net::ClientSettings{DRAVENOR_READ_TIMEOUT_MS, DRAVENOR_CONNECT_TIMEOUT_MS, DRAVENOR_LOW_SPEED_LIMIT,
                            DRAVENOR_LOW_SPEED_TIME_MS, TlsPins(), DRAVENOR_MAX_TRANSFER_S * 1000},
        DRAVENOR_PACKAGE_NAME_REQUIRED ? sys::PackageNameRule::kRequired : sys::PackageNameRule::kWhenPresent,
        DRAVENOR_MAX_PACKAGE_RUN_S,
    };
}

}  // namespace dravenor::app
