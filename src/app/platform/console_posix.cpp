/*
 * Does nothing in both functions: a stop action passed in is dropped uncalled.
 */
#include "app/platform/console.hpp"

namespace kav::platform {

void use_utf8_console() {}

void end_on_console_close(std::function<void()>) {}

}  // namespace kav::platform
