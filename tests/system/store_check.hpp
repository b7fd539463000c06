#pragma once
// Checks a run directory after a crash: the database is intact, each ingestion run is
// stored whole or not at all (its rows, registry entries and run record agree), every
// stored file carries all of its rows once, and every archived copy is complete.
// Reads the database and the archive only; call it while no program writes to them.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kav::system_test {

// A voucher file the test placed in an ingestion folder.
struct VoucherFile {
  std::string name;    // its base name (the stored source_file)
  std::string digest;  // SHA-256 of its bytes
  int rows = 0;        // item rows it holds
  std::filesystem::path path;
};

struct StoreReport {
  std::vector<std::string> problems;  // empty when everything agrees
  std::set<std::string> ingested;     // names whose rows are stored and whose digest is registered
  long long runs = 0;                 // rows of ingestion_runs
  long long rows = 0;                 // rows of pdf_records
};

// `vouchers` by name: every file that may have been ingested.
StoreReport check_store(const std::filesystem::path& run_dir,
                        const std::map<std::string, VoucherFile>& vouchers);

}  // namespace kav::system_test
