#pragma once
// The built program in an installed-like layout (prefix/bin/kav beside
// prefix/share/kavpdf/templates), started on a loopback port with its run directory under
// a fresh LOCALAPPDATA, for tests that kill and restart it. One object per test; not
// thread-safe (start, kill and restart from the test's own thread).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "fixtures/process.hpp"

namespace kav::system_test {

// The program under test: KAV_PROGRAM when set, else the one this build made.
std::filesystem::path program_path();

class InstalledProgram {
 public:
  InstalledProgram();
  ~InstalledProgram();
  InstalledProgram(const InstalledProgram&) = delete;
  InstalledProgram& operator=(const InstalledProgram&) = delete;

  // Starts the program and waits until it accepts connections; throws when it does not
  // within `seconds` (its standard error is in the message).
  void start(double seconds = 30);
  // SIGKILL at once, and reaped; nothing runs afterwards.
  void kill();
  bool running() const { return static_cast<bool>(process_); }
  int pid() const;
  // Resident memory of the running program in KiB (VmRSS), -1 when unknown.
  long resident_kib() const;

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  // The run directory: LOCALAPPDATA/KAVpdf (holds medicines.db, archived_pdfs, ...).
  std::filesystem::path run_dir() const { return root_ / "local" / "KAVpdf"; }
  std::filesystem::path database() const { return run_dir() / "medicines.db"; }
  // A client with generous time-outs that sends the run directory's access token; no
  // cookies, no redirects followed.
  httplib::Client client() const;
  // What the program wrote to standard error since its last start.
  std::string stderr_text() const;

 private:
  std::filesystem::path root_;
  int port_ = 0;
  int starts_ = 0;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace kav::system_test
