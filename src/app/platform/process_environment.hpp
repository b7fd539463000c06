#pragma once
// The process's own facts that the systems give in different ways: environment variables
// as UTF-8 text, the running executable's path and the command-line arguments. Environment
// changes are for start-up, before other threads run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kav::platform {

// The value of the environment variable `name` as UTF-8 text; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

// Sets (or replaces) the environment variable `name` to the UTF-8 text `value`, for this
// process and the programs it starts.
void set_environment_variable(const char* name, const std::string& value);

// The absolute path of the running executable; empty when the system does not tell.
std::filesystem::path executable_path();

// This process's number, as the system shows it.
long process_id();

// The command-line arguments after the program's name, as UTF-8 texts.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kav::platform
