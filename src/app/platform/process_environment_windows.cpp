/*
 * Asks the system for wide text and converts at the border, so callers see UTF-8 only. `wide` and
 * `narrow` do this by way of the path conversions, which serve for any text, not just file names.
 */
#include "app/platform/process_environment.hpp"

#include <cstdlib>

#include <windows.h>

#include <shellapi.h>

#include "app/platform/path_text.hpp"

namespace kav::platform {

namespace {

std::wstring wide(const std::string& text) { return path_from_utf8(text).native(); }

std::string narrow(const wchar_t* text) { return utf8_of(std::filesystem::path(text)); }

}  // namespace

// The wide-character calls: the narrow ones give the text in the legacy code page.
std::optional<std::string> environment_variable(const char* name) {
  // `wide(name)` is a temporary that lives until the end of this statement; the returned pointer
  // belongs to the C runtime's environment and does not depend on it.
  const wchar_t* v = ::_wgetenv(wide(name).c_str());
  if (v == nullptr) return std::nullopt;
  return narrow(v);
}

void set_environment_variable(const char* name, const std::string& value) {
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A path that fits returns its length without the closing zero, hence less than the size. One
    // that is cut returns the full size, so the buffer grows from 260 to 520, 1040 and so on.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a longer buffer
  }
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

// The parameters go unused because main's narrow arguments are in the code page; the command line
// is split afresh from its wide form.
std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr) return out;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < count; ++i) out.push_back(narrow(args[i]));
  ::LocalFree(args);
  return out;
}

}  // namespace kav::platform
