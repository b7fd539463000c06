#pragma once
// Kills the running program (SIGKILL) at random moments of folder ingestion runs, restarts
// it and checks the store after every kill, then re-runs the folder and checks that exactly
// the files missing from the store are taken. Shared by the short test and the stress run.
#include <ostream>
#include <string>
#include <vector>

namespace kav::system_test {

struct CrashOptions {
  int kills = 5;
  unsigned seed = 1;
  int min_new_files = 5;  // new vouchers added to the folder before each killed run
  int max_new_files = 20;
  int rows_per_voucher = 60;    // on two pages
  std::ostream* log = nullptr;  // one line per round when set
};

struct CrashSummary {
  int kills = 0;
  int killed_during_request = 0;  // the run had not answered when the kill came
  int answered_before_kill = 0;
  int runs_lost = 0;   // killed runs that left nothing (re-run took their files)
  int files = 0;       // vouchers placed in the folder
  long long rows = 0;  // rows stored at the end
  std::vector<std::string> problems;
};

CrashSummary run_crash_rounds(const CrashOptions& options);

}  // namespace kav::system_test
