#pragma once

#include <chrono>

namespace kestrun {

// One per worker: an eventfd that the owner signals to end the worker's waits at once. Every
// blocking wait of a worker (the echo wait, the delay) polls this descriptor together with whatever
// it waits for. Once signalled it stays signalled.
class Waker {
public:
    Waker();  // throws std::system_error if no eventfd can be made
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void Signal() noexcept;  // any thread
    bool Signalled() const noexcept;
    int Fd() const noexcept { return fd_; }

    // Sleeps for `duration` on a monotonic clock; returns false at once when signalled.
    bool SleepFor(std::chrono::milliseconds duration) const;

private:
    int fd_ = -1;
};

}  // namespace kestrun
