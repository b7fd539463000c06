#include "app/ingest/ingestion_lock.hpp"

namespace kav::ingest {

std::unique_lock<std::mutex> hold_ingestion_lock() {
  static std::mutex lock;
  return std::unique_lock<std::mutex>(lock);
}

}  // namespace kav::ingest
