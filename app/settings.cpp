/*
 * Packs the generated build macros, unconverted and by position, into one Settings value.
 */
#include "app/settings.h"

#include "build_config.h"

namespace dravenor {

Settings BuildSettings() {
    return Settings{
        update::Settings{DRAVENOR_UPDATE_HOST, DRAVENOR_DOWNLOAD_HOST, DRAVENOR_SIGNER_PINS},
        DRAVENOR_READ_TIMEOUT_MS,
    };
}

}  // namespace dravenor
