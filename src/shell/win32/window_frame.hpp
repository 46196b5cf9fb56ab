// The native window around the web view: its class and icon, its size in physical pixels at the
// DPI of the monitor it is on, its minimum size, and the message loop of the window's thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace tl::shell {

// Posted to the window when its task queue has work (ui_queue.hpp).
inline constexpr UINT kRunQueueMessage = WM_APP + 1;
// How long the web view may take to appear before the window gives up.
inline constexpr UINT kStartTimeoutMs = 60'000;

// What the window's messages mean to the shell; called on the window's thread.
class FrameEvents {
 public:
  virtual void OnRunQueue() = 0;
  virtual void OnResize(const RECT& client) = 0;
  virtual void OnMove() = 0;
  virtual void OnStartTimeout() = 0;
  virtual void OnDestroy() = 0;
  // The taskbar has made the window's button (taskbar_button.hpp).
  virtual void OnTaskbarButton() = 0;
  // The least client size in 96-DPI units.
  virtual SIZE MinimumSize() = 0;

 protected:
  ~FrameEvents() = default;
};

// Creates and shows the window with options' title and sizes (in 96-DPI units, for the client
// area), the executable's icon (resource 1), and events, which must outlive the window, as the
// receiver of its messages. The window's WM_DESTROY ends RunMessageLoop.
[[nodiscard]] Result<HWND> CreateFrame(const WindowOptions& options, FrameEvents& events);

// Dispatches the thread's messages until the window is destroyed.
void RunMessageLoop();

// Restores a minimised window and asks for it to come to the front.
void BringToFront(HWND hwnd);

// Unregisters the window class once its window is gone.
void DestroyFrameClass();

// The outer size of a window whose client area is width x height in 96-DPI units, at dpi.
SIZE FrameSize(int width, int height, UINT dpi);

}  // namespace tl::shell
