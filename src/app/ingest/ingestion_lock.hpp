#pragma once
// The one process-wide ingestion lock: runs of all three kinds hold it from their first
// step until their transaction has ended, so they never overlap. Waits without limit.
#include <mutex>

namespace kav::ingest {

// Blocks until the lock is free; released when the returned object goes.
std::unique_lock<std::mutex> hold_ingestion_lock();

}  // namespace kav::ingest
