#pragma once
// Look-up in ingested_file_registry: which of a batch of digests are already registered.
// Opens its own connection; thread-safe.
#include <string>
#include <unordered_set>
#include <vector>

namespace kav::ingest {

// The given digests that have a registry row. An empty list does not touch the database.
// One statement for the whole batch (split only where it exceeds SQLite's parameter limit).
std::unordered_set<std::string> get_known_hashes(const std::vector<std::string>& file_hashes);

}  // namespace kav::ingest
