/*
 * Sets variables and reads them back, and checks the path and number of the test process itself.
 */
#include "app/platform/process_environment.hpp"

#include <gtest/gtest.h>

namespace kav::platform {
namespace {

TEST(ProcessEnvironment, VariablesAreUtf8TextBothWays) {
  // Backslashes and two- and three-byte UTF-8 sequences: text that a detour through a legacy code
  // page could damage.
  const std::string value = "C:\\Users\\J\xC3\xBCrgen \xE0\xA4\xA6\\AppData";
  set_environment_variable("KAV_PLATFORM_TEST", value);
  EXPECT_EQ(environment_variable("KAV_PLATFORM_TEST"), value);
  set_environment_variable("KAV_PLATFORM_TEST", "replaced");
  EXPECT_EQ(environment_variable("KAV_PLATFORM_TEST"), "replaced");
  EXPECT_EQ(environment_variable("KAV_PLATFORM_TEST_NEVER_SET"), std::nullopt);
}

TEST(ProcessEnvironment, TheRunningExecutable) {
  // Compared by its properties, since the test cannot know its own path beforehand.
  const std::filesystem::path exe = executable_path();
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
  EXPECT_GT(process_id(), 0);
}

}  // namespace
}  // namespace kav::platform
