/*
 * Hands out ownership of a single timed mutex, a function-local static that both functions share.
 */
#include "app/ingest/ingestion_lock.hpp"

namespace kav::ingest {

namespace {

std::timed_mutex& the_lock() {
  static std::timed_mutex lock;
  return lock;
}

}  // namespace

IngestionLock hold_ingestion_lock() { return IngestionLock(the_lock()); }

IngestionLock try_hold_ingestion_lock(std::chrono::milliseconds wait) {
  // May return without the lock, so callers must test owns_lock().
  return IngestionLock(the_lock(), wait);
}

}  // namespace kav::ingest
