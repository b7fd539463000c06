#include "app/platform/browser.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "app/platform/path_text.hpp"

namespace kav::platform {

void open_in_browser(const std::string& url) {
  // Some shell handlers use COM: the calling thread joins it for the call, as the shell asks.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = path_from_utf8(url).native();
  ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace kav::platform
