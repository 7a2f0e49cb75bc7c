/*
 * Move-only owner: a moved-from object holds -1, which its destructor leaves alone, so a
 * descriptor handed on by a move is closed once.
 */
#pragma once
// Owns one file descriptor and closes it when it goes out of scope.

#include <utility>

#include <unistd.h>

namespace Platform {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes nothing: from here on the caller must close the returned descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor before taking fd, so fd must be a different one.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace Platform
