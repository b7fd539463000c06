// Stress run of the crash test: many SIGKILLs during folder ingestion runs (50 unless told),
// each followed by a restart, the store checks and a re-run. Prints one line per round and
// a summary; exits 1 when any check failed.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>

#include "system/crash_rounds.hpp"

int main(int argc, char** argv) {
  using namespace kav::system_test;
  CrashOptions options;
  options.kills = argc > 1 ? std::atoi(argv[1]) : 50;
  options.seed =
      argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
  options.log = &std::cout;
  std::cout << "crash stress: " << options.kills << " kills, seed " << options.seed << "\n";
  try {
    const CrashSummary s = run_crash_rounds(options);
    std::cout << "kills: " << s.kills << " (during the request: " << s.killed_during_request
              << ", after the answer: " << s.answered_before_kill
              << "); runs lost and re-run: " << s.runs_lost << "; files: " << s.files
              << "; rows stored: " << s.rows << "\n";
    for (const auto& p : s.problems) std::cout << "PROBLEM " << p << "\n";
    std::cout << (s.problems.empty() ? "all checks passed" : "checks FAILED") << "\n";
    return s.problems.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "crash stress failed: " << e.what() << "\n";
    return 1;
  }
}
