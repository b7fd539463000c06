#pragma once
// The time budget of one document: a process-wide watchdog thread, asleep until the nearest
// deadline, marks it passed and aborts the page run under way through its cookie. Used by its
// document's thread; the watchdog touches it only under its lock, from construction to destruction.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <mupdf/fitz.h>

namespace kav::pdf {

class Watchdog;

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // A cleared cookie for the next page run, which the watchdog aborts at the deadline.
  // Throws Error when the deadline has passed.
  fz_cookie* start_run();
  // Throws Error when the deadline has passed.
  void check();
  // Whether the deadline has passed (as far as known; check() also reads the clock).
  bool passed() const noexcept { return passed_.load(std::memory_order_relaxed); }
  // The same as a flag for code that must not throw (the allocator, our device).
  const std::atomic<bool>& passed_flag() const noexcept { return passed_; }
  [[noreturn]] void fail() const;

  std::chrono::milliseconds budget() const { return budget_; }

 private:
  friend class Watchdog;
  void expire_locked() noexcept;  // called by the watchdog under its lock

  std::shared_ptr<Watchdog> watchdog_;
  std::chrono::milliseconds budget_;
  std::chrono::steady_clock::time_point due_;
  fz_cookie cookie_{};
  std::atomic<bool> passed_{false};
};

}  // namespace kav::pdf
