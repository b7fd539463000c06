// The built program killed with SIGKILL at random moments of folder ingestion runs: after
// every restart the database is intact, each run is stored whole or not at all, archived
// copies are complete, and a re-run takes exactly the files that are missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "system/crash_rounds.hpp"
#include "system/installed_program.hpp"

namespace kav::system_test {
namespace {

TEST(CrashSafety, FiveKillsDuringFolderRuns) {
  if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built: " << program_path();
  std::ostringstream log;
  CrashOptions options;
  options.kills = 5;
  options.seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  options.log = &log;
  const CrashSummary s = run_crash_rounds(options);
  EXPECT_EQ(s.kills, 5);
  EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems) << "\n" << log.str();
  RecordProperty("killed_during_request", s.killed_during_request);
  std::cout << log.str();
}

}  // namespace
}  // namespace kav::system_test
