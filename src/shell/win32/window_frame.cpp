/*
 * Registers the window class, creates the window and turns its raw messages into calls on a
 * FrameEvents. CreateFrame passes the address of events as the creation parameter, FrameProc keeps
 * it in the window's user data from WM_NCCREATE until WM_NCDESTROY, and everything runs on the
 * thread that created the window. Sizes arrive in 96-DPI units and pass through FrameSize before
 * they reach the system. Destroying the window posts the quit message that ends RunMessageLoop,
 * and the class can be unregistered after that.
 */
#include "shell/win32/window_frame.hpp"

#include "platform/win32/text.hpp"
#include "shell/win32/taskbar_button.hpp"

namespace tl::shell {
namespace {

constexpr const wchar_t* kClassName = L"TamberlynWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr UINT_PTR kStartTimer = 1;

// GetDpiForWindow answers 0 for an invalid handle; 96 then makes the scaling in FrameSize one to
// one instead of collapsing sizes to nothing.
UINT DpiOf(HWND hwnd) {
  UINT dpi = ::GetDpiForWindow(hwnd);
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
  auto* events = reinterpret_cast<FrameEvents*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The system sends WM_GETMINMAXINFO before WM_NCCREATE, when no receiver is stored yet, so a
  // null pointer here is normal.
  if (events == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  // A registered message has no fixed number to switch on.
  if (msg == TaskbarButtonCreatedMessage()) {
    events->OnTaskbarButton();
    return 0;
  }
  switch (msg) {
    case kRunQueueMessage:
      events->OnRunQueue();
      return 0;
    // ShowWindow in CreateFrame already causes this message, so OnResize can run before
    // CreateFrame has returned the handle.
    case WM_SIZE: {
      RECT client{};
      ::GetClientRect(hwnd, &client);
      events->OnResize(client);
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      events->OnMove();
      break;
    case WM_GETMINMAXINFO: {
      SIZE least = events->MinimumSize();
      SIZE min = FrameSize(least.cx, least.cy, DpiOf(hwnd));
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system suggests the rectangle that keeps the window's size in 96-DPI units.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      // A window timer repeats until it is killed, so it is stopped first and OnStartTimeout runs
      // once.
      if (wp == kStartTimer) {
        ::KillTimer(hwnd, kStartTimer);
        events->OnStartTimeout();
        return 0;
      }
      break;
    case WM_DESTROY:
      events->OnDestroy();
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

SIZE FrameSize(int width, int height, UINT dpi) {
  // 800 units at 144 DPI become 800 * 144 / 96 = 1200 client pixels. The adjustment then moves
  // left and top below zero to make room for the frame, which is why the result is taken from
  // differences.
  RECT r{0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
         ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

Result<HWND> CreateFrame(const WindowOptions& options, FrameEvents& events) {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FrameProc;
  wc.hInstance = self;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, as UTF-16
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  // Resource 1 of the executable; a program without one keeps the system's icon.
  wc.hIcon = static_cast<HICON>(
      ::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  // A class left registered by an earlier window of this process is reused as it is.
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Fail(Errorf("RegisterClassExW: {}", platform::win32::SystemMessage(::GetLastError())));
  }
  // The monitor is unknown until the window exists, so the system DPI serves as a first guess.
  SIZE initial = FrameSize(options.Width, options.Height, ::GetDpiForSystem());
  HWND hwnd = ::CreateWindowExW(kExStyle, kClassName, platform::win32::Widen(options.Title).c_str(),
                                kStyle, CW_USEDEFAULT, CW_USEDEFAULT, initial.cx, initial.cy,
                                nullptr, nullptr, self, &events);
  if (hwnd == nullptr) {
    return Fail(Errorf("CreateWindowExW: {}", platform::win32::SystemMessage(::GetLastError())));
  }
  // The monitor the window landed on may scale differently from the primary one.
  if (UINT dpi = DpiOf(hwnd); dpi != ::GetDpiForSystem()) {
    SIZE scaled = FrameSize(options.Width, options.Height, dpi);
    ::SetWindowPos(hwnd, nullptr, 0, 0, scaled.cx, scaled.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SetTimer(hwnd, kStartTimer, kStartTimeoutMs, nullptr);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  return hwnd;
}

void RunMessageLoop() {
  MSG msg{};
  // GetMessageW returns 0 for the quit message and -1 on failure; comparing with > 0 ends the loop
  // for both.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void BringToFront(HWND hwnd) {
  // SetForegroundWindow alone would leave a minimised window minimised. The system may also refuse
  // the foreground request.
  if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
  ::SetForegroundWindow(hwnd);
}

void DestroyFrameClass() {
  ::UnregisterClassW(kClassName, ::GetModuleHandleW(nullptr));
}

}  // namespace tl::shell
