#include "engine/Waker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace kestrun {

Waker::Waker() {
    // Non-blocking so that a second Signal() on a counter that is somehow full can never block
    // the owner's thread; close-on-exec so no child process inherits it.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Waker::~Waker() {
    if (fd_ >= 0) ::close(fd_);
}

void Waker::Signal() noexcept {
    // The counter is never read, so the descriptor stays readable for good once signalled.
    const std::uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(fd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

bool Waker::Signalled() const noexcept {
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (pfd.revents & POLLIN) != 0;
}

bool Waker::SleepFor(std::chrono::milliseconds duration) const {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline on the monotonic clock: an interrupted poll resumes with what is left,
    // and a change of the wall clock neither shortens nor stretches the wait.
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        timespec timeout{};
        if (left.count() > 0) {
            timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        }
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
        if (ready > 0) return false;
        if (ready < 0 && errno != EINTR) {
            // poll cannot fail on one valid descriptor except for EINTR/ENOMEM; fall back to a
            // plain sleep for what is left rather than returning early.
            if (left.count() <= 0) return true;
            ::nanosleep(&timeout, nullptr);
            return !Signalled();
        }
        if (ready == 0 && left.count() <= 0) return true;
    }
}

}  // namespace kestrun
