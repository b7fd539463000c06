#include "app/shell/secret_key.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::shell {
namespace {

// Sets or clears KAV_SECRET_KEY for one test and restores it afterwards.
class SecretKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("KAV_SECRET_KEY")) saved_ = v;
    ::unsetenv("KAV_SECRET_KEY");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("KAV_SECRET_KEY", saved_->c_str(), 1);
    } else {
      ::unsetenv("KAV_SECRET_KEY");
    }
  }
  std::optional<std::string> saved_;
  kav::testing::TempRunDir run_dir_;
};

TEST_F(SecretKeyTest, EnvironmentKeyWinsAndNoFileIsMade) {
  ::setenv("KAV_SECRET_KEY", "configured key", 1);
  EXPECT_EQ(load_session_key(run_dir_.path()), "configured key");
  EXPECT_FALSE(std::filesystem::exists(run_dir_.path() / "secret_key"));
}

TEST_F(SecretKeyTest, GeneratedKeyIsPrivateAndStableAcrossStarts) {
  ::setenv("KAV_SECRET_KEY", "", 1);  // empty counts as not set
  const std::string first = load_session_key(run_dir_.path());
  EXPECT_EQ(first.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat((run_dir_.path() / "secret_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load_session_key(run_dir_.path()), first);

  // Another run directory gets another random key.
  const auto other = kav::testing::make_temp_dir();
  EXPECT_NE(load_session_key(other), first);
  std::filesystem::remove_all(other);
}

TEST_F(SecretKeyTest, DamagedKeyFileIsAnErrorNotAWeakKey) {
  for (const std::string& text : {std::string(), std::string("short"), std::string(64, 'z')}) {
    std::ofstream(run_dir_.path() / "secret_key") << text;
    EXPECT_THROW(load_session_key(run_dir_.path()), std::runtime_error) << text;
  }
}

}  // namespace
}  // namespace kav::shell
