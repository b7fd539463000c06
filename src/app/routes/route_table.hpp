#pragma once
// The route table of the whole system: every path with its one method and handler.
#include <filesystem>
#include <memory>

#include "app/shell/application.hpp"

namespace kav::routes {

// Registers every route of the system on `app`.
void register_routes(shell::Application& app);

// The application object as the launcher and the end-to-end tests use it: template and
// static folders under `resource_dir`, the chart library from the system's folder for it,
// session key and access token of `run_dir` (each made there on first use), all routes
// registered.
std::unique_ptr<shell::Application> make_application(const std::filesystem::path& resource_dir,
                                                     const std::filesystem::path& run_dir);

}  // namespace kav::routes
