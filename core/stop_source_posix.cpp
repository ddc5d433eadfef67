// The stop's waitable object on POSIX: the read end of a pipe into which the
// stop writes one byte that nobody reads, so that it stays readable for every
// later poll.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/cancellation.h"

namespace dravenor::core {

StopSource::StopSource() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    waitable_ = ends[0];
    writeEnd_ = ends[1];
}

StopSource::~StopSource() {
    ::close(waitable_);
    ::close(writeEnd_);
}

void StopSource::RequestStop() noexcept {
    // The token first: a wait woken by the pipe finds the stop requested.
    if (!stop_.request_stop()) return;  // asked for before: the byte is there
    const char byte = 1;
    while (::write(writeEnd_, &byte, 1) < 0 && errno == EINTR) {}
}

}  // namespace dravenor::core
