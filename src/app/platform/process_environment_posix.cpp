/*
 * Answers from the C environment, getpid and the /proc/self/exe link. Text passes through as the
 * bytes the system gives, with no conversion.
 */
#include "app/platform/process_environment.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace kav::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied, since a later setenv may invalidate the pointer. A variable set to nothing gives an
  // empty string, not nullopt.
  return std::string(v);
}

void set_environment_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

long process_id() { return static_cast<long>(::getpid()); }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and both ends of the range coincide.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kav::platform
