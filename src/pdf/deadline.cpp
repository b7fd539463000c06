#include "pdf/deadline.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "pdf/document.hpp"

namespace kav::pdf {

using Clock = std::chrono::steady_clock;

namespace {

// "reading the file took longer than 60 s"
std::string time_budget_message(std::chrono::milliseconds budget) {
  const long long ms = budget.count();
  char buf[64];
  if (ms % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%lld s", ms / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    std::snprintf(buf, sizeof buf, "%s s", s.c_str());
  }
  return std::string("reading the file took longer than ") + buf;
}

}  // namespace

// Sleeps until the nearest registered deadline, expires every Deadline that is due, sleeps
// again. The thread lives as long as the Watchdog: the process-wide instance and every
// Deadline hold it, so it outlasts static destruction while documents remain.
class Watchdog {
 public:
  Watchdog() : thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  static std::shared_ptr<Watchdog> instance() {
    static const std::shared_ptr<Watchdog> the = std::make_shared<Watchdog>();
    return the;
  }

  void add(Deadline* d) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      const auto at = due_.emplace(d->due_, d).first;
      first = at == due_.begin();
    }
    if (first) wake_.notify_one();
  }
  void remove(Deadline* d) {
    std::lock_guard lock(mutex_);
    due_.erase({d->due_, d});
  }
  std::mutex& mutex() { return mutex_; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto [when, d] = *due_.begin();
      if (Clock::now() >= when) {
        d->expire_locked();
        due_.erase(due_.begin());
        continue;
      }
      wake_.wait_until(lock, when);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::pair<Clock::time_point, Deadline*>> due_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

Deadline::Deadline(std::chrono::milliseconds budget)
    : watchdog_(Watchdog::instance()), budget_(budget), due_(Clock::now() + budget) {
  watchdog_->add(this);
}

Deadline::~Deadline() { watchdog_->remove(this); }

void Deadline::expire_locked() noexcept {
  // MuPDF reads `abort` without atomics; our side at least writes it as one.
  std::atomic_ref<int>(cookie_.abort).store(1, std::memory_order_relaxed);
  passed_.store(true, std::memory_order_relaxed);
}

fz_cookie* Deadline::start_run() {
  {
    std::lock_guard lock(watchdog_->mutex());
    if (!passed() && Clock::now() < due_) {
      cookie_ = fz_cookie{};
      return &cookie_;
    }
    passed_.store(true, std::memory_order_relaxed);
  }
  fail();
}

void Deadline::check() {
  if (!passed() && Clock::now() >= due_) passed_.store(true, std::memory_order_relaxed);
  if (passed()) fail();
}

void Deadline::fail() const { throw TimeLimitError(time_budget_message(budget_)); }

}  // namespace kav::pdf
