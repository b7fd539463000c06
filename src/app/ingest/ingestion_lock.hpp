#pragma once
// The one process-wide ingestion lock: runs of all three kinds hold it from their first
// step until their transaction has ended, so they never overlap. Thread-safe.
#include <chrono>
#include <mutex>

namespace kav::ingest {

using IngestionLock = std::unique_lock<std::timed_mutex>;

// Blocks until the lock is free; released when the returned object goes.
IngestionLock hold_ingestion_lock();
// Waits at most `wait` for the lock; the result owns it only when it was had in time.
IngestionLock try_hold_ingestion_lock(std::chrono::milliseconds wait);

}  // namespace kav::ingest
