#include "pdf/mupdf_context.hpp"

#include <cstdlib>
#include <cstring>

#include "app/platform/heap_blocks.hpp"
#include "base/utf8.hpp"
#include "pdf/document.hpp"

namespace kav::pdf {

namespace {

constexpr size_t kKeptWarnings = 20;
// The budget is drawn on in steps of this size, so contexts on many threads rarely meet on
// its counter; a context never keeps more than two steps unused.
constexpr size_t kStep = size_t{1} << 20;
// malloc may hand out up to this much more than asked (page rounding of large blocks).
constexpr size_t kSlack = 8192;

using Allocator = MupdfContext::Allocator;

// Makes sure `total` bytes are taken from the budget.
bool reserve(Allocator& a, size_t total) noexcept {
  if (total <= a.reserved) return true;
  const size_t missing = total - a.reserved;
  const size_t step = missing <= SIZE_MAX - kStep ? (missing + kStep - 1) / kStep * kStep : missing;
  if (a.budget->take(step)) {
    a.reserved += step;
    return true;
  }
  if (step != missing && a.budget->take(missing)) {
    a.reserved += missing;
    return true;
  }
  return false;
}

void release_spare(Allocator& a) noexcept {
  if (a.reserved - a.used <= 2 * kStep) return;
  const size_t back = a.reserved - a.used - kStep;
  a.budget->give_back(back);
  a.reserved -= back;
}

void account(Allocator& a, size_t before, size_t after) noexcept {
  a.used = a.used - before + after;
  if (a.used > a.reserved) {
    // malloc gave more than the slack allowed for; the memory is in hand, so it counts.
    a.budget->take_anyway(a.used - a.reserved);
    a.reserved = a.used;
  }
  if (a.used > a.peak) a.peak = a.used;
}

bool stopped(const Allocator& a) { return a.stop && a.stop->load(std::memory_order_relaxed); }

// Whether an allocation that brings the context to `total` bytes may go ahead. FreeType does not
// survive a refused allocation in every path (loading a glyph outline it writes through the
// array it just failed to grow), so while MuPDF is inside FreeType nothing is refused: the
// memory is counted all the same (beyond the limit if need be). FreeType's own memory is small
// beside the font programs, which the budget holds to its limit.
bool may_allocate(Allocator& a, size_t total) noexcept {
  if (a.in_freetype > 0) {
    reserve(a, total);  // account() counts what is not reserved
    return true;
  }
  return !stopped(a) && reserve(a, total);
}

void* budget_malloc(void* user, size_t size) {
  auto& a = *static_cast<Allocator*>(user);
  if (size > SIZE_MAX - kSlack - a.used) return nullptr;
  if (!may_allocate(a, a.used + size + kSlack)) return nullptr;
  void* p = std::malloc(size);
  if (!p) {
    release_spare(a);
    return nullptr;
  }
  account(a, 0, platform::usable_size(p));
  return p;
}

void budget_free(void* user, void* p) {
  if (!p) return;
  auto& a = *static_cast<Allocator*>(user);
  a.used -= platform::usable_size(p);
  std::free(p);
  release_spare(a);
}

void* budget_realloc(void* user, void* p, size_t size) {
  if (!p) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, p);
    return nullptr;
  }
  auto& a = *static_cast<Allocator*>(user);
  const size_t old = platform::usable_size(p);
  if (size > old) {
    if (size - old > SIZE_MAX - kSlack - a.used) return nullptr;
    if (!may_allocate(a, a.used - old + size + kSlack)) return nullptr;
  }
  void* q = std::realloc(p, size);
  if (!q) {
    release_spare(a);
    return nullptr;
  }
  account(a, old, platform::usable_size(q));
  release_spare(a);
  return q;
}

// The context has no other thread to exclude; its locks only tell the allocator when MuPDF
// is inside FreeType.
void lock(void* user, int lock) {
  if (lock == FZ_LOCK_FREETYPE) ++static_cast<Allocator*>(user)->in_freetype;
}
void unlock(void* user, int lock) {
  if (lock == FZ_LOCK_FREETYPE) --static_cast<Allocator*>(user)->in_freetype;
}

// MuPDF's messages when an allocation failed for good (after emptying its caches).
bool is_allocation_failure(const char* message) {
  return message && (std::strncmp(message, "malloc of ", 10) == 0 ||
                     std::strncmp(message, "calloc (", 8) == 0 || std::strncmp(message, "realloc (", 9) == 0);
}

}  // namespace

MupdfContext::MupdfContext(size_t memory_limit) : budget_(std::make_shared<MemoryBudget>(memory_limit)) {
  start();
}

MupdfContext::MupdfContext(std::shared_ptr<MemoryBudget> budget, const std::atomic<bool>* stop)
    : budget_(std::move(budget)) {
  if (!budget_) budget_ = std::make_shared<MemoryBudget>(kDefaultMemoryLimit);
  start();
  alloc_.stop = stop;  // not before: MuPDF prints to stderr when it cannot make a context
}

void MupdfContext::start() {
  alloc_.budget = budget_.get();
  // The context's own few hundred KB are taken before MuPDF asks, for the same reason.
  if (!reserve(alloc_, kStep)) throw Error("cannot start the PDF reader: out of memory");
  alloc_context_ = fz_alloc_context{&alloc_, budget_malloc, budget_realloc, budget_free};
  locks_ = fz_locks_context{&alloc_, lock, unlock};
  ctx_ = fz_new_context(&alloc_context_, &locks_, kStoreLimit);
  if (!ctx_) {
    budget_->give_back(alloc_.reserved);
    throw Error("cannot start the PDF reader: out of memory");
  }
  fz_set_warning_callback(ctx_, &MupdfContext::on_warning, this);
  fz_set_error_callback(ctx_, &MupdfContext::on_error, this);
  bool failed = false;
  fz_try(ctx_) { fz_register_document_handlers(ctx_); }
  fz_catch(ctx_) { failed = true; }
  if (failed) {
    fz_drop_context(ctx_);
    budget_->give_back(alloc_.reserved - alloc_.used);
    throw Error("cannot start the PDF reader");
  }
}

MupdfContext::~MupdfContext() {
  if (!ctx_) return;
  // Repeated warnings are held back until flushed; let them reach our callback, not stderr.
  fz_flush_warnings(ctx_);
  fz_drop_context(ctx_);
  // What MuPDF did not free stays counted as used.
  budget_->give_back(alloc_.reserved - alloc_.used);
}

void MupdfContext::watch(std::function<void(std::string_view)> watcher) {
  fz_flush_warnings(ctx_);
  watcher_ = std::move(watcher);
}

void MupdfContext::unwatch() {
  fz_flush_warnings(ctx_);
  watcher_ = nullptr;
}

void MupdfContext::on_warning(void* user, const char* message) {
  auto* self = static_cast<MupdfContext*>(user);
  ++self->warning_count_;
  if (self->watcher_) self->watcher_(message ? message : "");
  try {
    if (self->warnings_.size() < kKeptWarnings) self->warnings_.emplace_back(message ? message : "");
  } catch (...) {
    // Out of memory while recording a warning: the warning is dropped, MuPDF goes on.
  }
}

void MupdfContext::on_error(void* user, const char* message) {
  // Errors are thrown as exceptions and turned into pdf::Error by the caller; nothing to print.
  // A failed allocation is remembered: MuPDF may recover from it and read on with less.
  if (is_allocation_failure(message)) static_cast<MupdfContext*>(user)->out_of_memory_ = true;
}

std::string readable_mupdf_message(const char* message) {
  std::string s = message ? message : "";
  if (auto nl = s.find_first_of("\r\n"); nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  s.erase(0, b);
  constexpr size_t kMax = 100;
  if (s.size() > kMax) {
    s.resize(base::utf8_prefix_length(s, kMax));  // keep UTF-8 whole
    s += "...";
  }
  if (s.empty()) s = "unknown error";
  return s;
}

}  // namespace kav::pdf
