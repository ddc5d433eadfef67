/*
 * Unwinds stopped work by exception; a default-constructed Cancellation never throws here.
 */
#include "core/cancellation.h"

#include "core/exception.h"

namespace dravenor::core {

void Cancellation::Checkpoint() const {
    if (StopRequested()) throw UpdateCancelled();
}

}  // namespace dravenor::core
