#include "app/platform/console.hpp"

#include <atomic>

#include <windows.h>

namespace kav::platform {

namespace {

std::function<void()>& stop_action() {
  static std::function<void()> action;
  return action;
}

std::atomic<bool> stopping{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (!stopping.exchange(true) && stop_action()) stop_action()();
  // The process ends when main returns; returning here would end it at once (for a closed
  // window) before the server has stopped. The system ends it anyway after its grace time.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void use_utf8_console() { ::SetConsoleOutputCP(CP_UTF8); }

void end_on_console_close(std::function<void()> stop) {
  stop_action() = std::move(stop);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace kav::platform
