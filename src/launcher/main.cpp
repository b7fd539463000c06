// KAV-pdf: prepares the run directory, upgrades the database, opens the browser at the
// dashboard (with the access token, which the browser keeps as its cookie) and serves on
// 127.0.0.1:5000 until the console window is closed. A second start while the first one
// runs opens the browser at the running one and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/platform/console.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/process_environment.hpp"
#include "app/routes/route_table.hpp"
#include "app/storage/schema.hpp"
#include "base/integers.hpp"
#include "launcher/run_dirs.hpp"
#include "launcher/running_instance.hpp"
#include "launcher/startup.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr int DEFAULT_PORT = 5000;

// KAV_PORT exists for the tests only, so that they never collide with a running app.
int port_from_env() {
  const char* v = std::getenv("KAV_PORT");
  if (v == nullptr) return DEFAULT_PORT;
  const std::optional<std::uint64_t> p = kav::base::parse_digits(v);
  if (!p || *p < 1 || *p > 65535) return DEFAULT_PORT;
  return static_cast<int>(*p);
}

}  // namespace

int main() {
  using namespace kav;
  const launcher::RunDirs dirs = launcher::decide_run_dirs(launcher::current_start_facts());
  const int port = port_from_env();
  const std::string url = std::string("http://") + HOST + ":" + std::to_string(port);

  platform::use_utf8_console();
  const std::string run_dir_text = "\"" + platform::utf8_of(dirs.run_dir) + "\"";
  try {
    launcher::prepare_run_dir(dirs);
    fs::current_path(dirs.run_dir);
  } catch (const std::exception& e) {
    std::cerr << "Cannot prepare the run directory " << run_dir_text << ": " << e.what() << "\n";
    return 1;
  }

  platform::set_environment_variable("KAV_TEMPLATE_FOLDER", platform::utf8_of(dirs.base_dir / "templates"));
  platform::set_environment_variable("KAV_BASE_DIR", platform::utf8_of(dirs.base_dir));
  platform::set_environment_variable("KAV_RUN_DIR", platform::utf8_of(dirs.run_dir));

  // The session key and the access token are read (or made) here; their messages name
  // their files.
  std::unique_ptr<shell::Application> app;
  try {
    app = routes::make_application(dirs.base_dir, dirs.run_dir);
  } catch (const std::exception& e) {
    std::cerr << "Cannot start in the run directory " << run_dir_text << ": " << e.what() << "\n";
    return 1;
  }
  try {
    storage::init_dynamic_schema();
  } catch (const std::exception& e) {
    std::cerr << "Cannot open the database \"" << platform::utf8_of(dirs.run_dir / "medicines.db")
              << "\": " << e.what() << "\n";
    return 1;
  }

  const std::string token_url = url + "/?token=" + app->config().access_token;
  if (!app->bind(HOST, port)) {
    if (launcher::is_our_running_instance(port, app->config().access_token)) {
      std::cout << "KAV-pdf is already running; the dashboard opens in your browser.\n" << std::flush;
      launcher::open_url_in_browser(token_url);
      return 0;
    }
    std::cerr << "Cannot listen on " << url << ": the port is already in use "
              << "(is KAV-pdf already running?)\n";
    return 1;
  }

  std::thread([token_url] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    launcher::open_url_in_browser(token_url);
  }).detach();

  std::cout << launcher::banner_first_line(url) << std::flush;
  std::cout << launcher::banner_second_line() << std::flush;

  // Closing the console window stops the server; main then returns.
  platform::end_on_console_close([&app] { app->stop(); });

  return app->listen_after_bind() ? 0 : 1;
}
