/*
 * Builds a throw-away install tree in the constructor, runs the program from it as a child process
 * and removes the tree in the destructor. start() picks a port, hands it over in the environment
 * and returns once that port answers; client() and resident_kib() then rely on the port and
 * process it stored. The tree outlives kill(), so the next start() works on the same run
 * directory.
 */
#include "system/installed_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::system_test {

namespace fs = std::filesystem;

fs::path program_path() {
  // An empty KAV_PROGRAM counts as unset and falls through to the path compiled in.
  if (const char* p = std::getenv("KAV_PROGRAM"); p != nullptr && *p != '\0') return p;
  return KAV_PROGRAM_PATH;
}

InstalledProgram::InstalledProgram() : root_(testing::make_temp_dir("kav-system-")) {
  const fs::path bin = root_ / "prefix" / "bin";
  const fs::path share = root_ / "prefix" / "share" / "kavpdf";
  fs::create_directories(bin);
  fs::create_directories(share);
  fs::copy(testing::source_dir() / "templates", share / "templates", fs::copy_options::recursive);
  // A hard link is enough to place the program outside the build tree; copy when the
  // temporary folder lies on another file system.
  std::error_code ec;
  fs::create_hard_link(program_path(), bin / "kav", ec);
  if (ec) fs::copy_file(program_path(), bin / "kav");
  // The program opens the browser at start: a stand-in that does nothing.
  fs::create_directories(root_ / "fakebin");
  std::ofstream(root_ / "fakebin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
  // Without the execute bit a PATH search would pass over this script and go on to a real
  // xdg-open.
  fs::permissions(root_ / "fakebin" / "xdg-open", fs::perms::owner_all);
}

InstalledProgram::~InstalledProgram() {
  // The child object goes before the directory it runs in. The error code keeps a failed removal
  // from throwing out of the destructor.
  process_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void InstalledProgram::start(double seconds) {
  if (process_) throw std::logic_error("the program is running already");
  // Chosen at each start, so a client made before a restart may hold an outdated port.
  port_ = testing::free_loopback_port();
  const char* path = std::getenv("PATH");
  const std::map<std::string, std::optional<std::string>> env = {
      {"KAV_PORT", std::to_string(port_)},
      {"PATH", (root_ / "fakebin").string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"LOCALAPPDATA", (root_ / "local").string()},
      {"KAV_TEMPLATE_FOLDER", std::nullopt},
  };
  ++starts_;
  process_ =
      std::make_unique<testing::ChildProcess>(root_ / "prefix" / "bin" / "kav", std::vector<std::string>{},
                                              env, root_ / "stdout.txt", root_ / "stderr.txt");
  if (!testing::wait_for_port(port_, seconds)) {
    // Read before the reset; the reset then makes running() false, so start() may be called again.
    const std::string err = stderr_text();
    process_.reset();
    throw std::runtime_error("the program did not start listening (start " + std::to_string(starts_) +
                             "): " + err);
  }
}

void InstalledProgram::kill() {
  if (process_) process_->kill_now();
  process_.reset();
}

int InstalledProgram::pid() const { return process_ ? process_->pid() : -1; }

long InstalledProgram::resident_kib() const {
  if (!process_) return -1;
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of the line. The number follows six characters in, and strtol
    // skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

httplib::Client InstalledProgram::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(300, 0);
  c.set_write_timeout(300, 0);
  c.set_bearer_token_auth(testing::access_token_of(run_dir()));
  return c;
}

std::string InstalledProgram::stderr_text() const {
  std::error_code ec;
  if (!fs::exists(root_ / "stderr.txt", ec)) return {};
  return testing::read_file(root_ / "stderr.txt");
}

}  // namespace kav::system_test
