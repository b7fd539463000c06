#pragma once
// Owns one file descriptor (on Windows a C runtime descriptor over a file handle) and
// closes it when destroyed. Not shared between threads.

namespace kav::platform {

// Closes `fd`; 0, or -1 with errno set.
int close_descriptor(int fd);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns what close() returned (0 when nothing was open).
  int reset() {
    if (fd_ < 0) return 0;
    return close_descriptor(release());
  }

 private:
  int fd_ = -1;
};

}  // namespace kav::platform
