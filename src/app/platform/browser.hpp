#pragma once
// Opening a web address in the user's default browser.
#include <string>

namespace kav::platform {

// Asks the desktop to open `url` in the default browser (xdg-open on Linux, open on macOS,
// the shell's "open" on Windows), without a command shell; returns once the desktop has the
// request (on POSIX when the opener has ended). The outcome is not looked at.
void open_in_browser(const std::string& url);

}  // namespace kav::platform
