// The system sends CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT to the console
// handler only of a program that has not loaded user32 (this one has,
// through shell32); every other program is told through its windows,
// WM_QUERYENDSESSION and then WM_ENDSESSION, or not at all. So a window,
// never shown, on a thread of its own whose only work is to hear that.
// Under Wine with no display there is no desktop to hear it from, and the
// first window of a session has the program start one (explorer.exe),
// which takes its standard output and error along and may outlive it,
// holding a pipe of the caller's open: there, no window.
#include "platform/win32/sessionend.h"

#include <windows.h>

namespace {

constexpr wchar_t classname[] = L"framvik_export session end";

void (*whenending)(bool logoff) = nullptr;

LRESULT CALLBACK onmessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The session may end: nothing here holds it up. Only WM_ENDSESSION
  // with TRUE says that it does.
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION && wparam) whenending((lparam & ENDSESSION_LOGOFF) != 0);
  return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI listen(void*) {
  WNDCLASSW kind = {};
  kind.lpfnWndProc = onmessage;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.lpszClassName = classname;
  if (!RegisterClassW(&kind)) return 0;
  // A top-level window, as a message-only one hears no broadcast.
  HWND window = CreateWindowExW(0, classname, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                kind.hInstance, nullptr);
  if (window == nullptr) return 0;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

// Wine's own export, and the variables its display drivers read.
bool headlesswine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0 &&
         GetEnvironmentVariableW(L"WAYLAND_DISPLAY", nullptr, 0) == 0;
}

}  // namespace

void watchsessionend(void (*ending)(bool logoff)) {
  if (headlesswine()) return;
  whenending = ending;
  HANDLE thread = CreateThread(nullptr, 0, listen, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}
