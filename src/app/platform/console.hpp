#pragma once
// The console window the program runs in.
#include <functional>

namespace kav::platform {

// Lets the console show the program's UTF-8 output as characters (Windows consoles take a
// legacy code page unless told; POSIX terminals take the bytes as they are).
void use_utf8_console();

// Ends the program cleanly when the user closes its console window, presses Ctrl+C or logs
// off: on Windows `stop` runs (once, on a thread of the system's) and the process ends when
// the main thread returns, or when the system's grace time runs out. On POSIX the default
// actions of SIGINT, SIGTERM and SIGHUP already end the process at once, which loses nothing
// (every change is committed by the operation that makes it), so `stop` is not used there.
void end_on_console_close(std::function<void()> stop);

}  // namespace kav::platform
