// The window's button on the taskbar: the progress bar drawn on it and the flash that calls the
// player back. The taskbar's list object exists only once the taskbar has made the button.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: the taskbar's interfaces need its types.
#include <shobjidl.h>

#include <functional>

#include "shell/taskbar_signal.hpp"
#include "shell/win32/com_ref.hpp"

namespace tl::shell {

// What the button is drawn through. Empty members stand for the system's own; tests record.
struct TaskbarPorts {
  // Makes the taskbar's list object (CoCreateInstance of CLSID_TaskbarList).
  std::function<HRESULT(ITaskbarList3** out)> makeList;
  // Flashes the window's caption and button until the window comes to the front.
  std::function<void(HWND)> flash;
};

// The message the taskbar sends a window once it has made its button, and again whenever the
// taskbar itself was started anew.
UINT TaskbarButtonCreatedMessage();

// Window's thread only, on a thread whose COM is initialised.
class TaskbarButton {
 public:
  explicit TaskbarButton(TaskbarPorts ports = {});

  // The taskbar has made the button (again): the view shown so far is drawn on it.
  void Created(HWND hwnd);
  // Drawn now when the button exists, else once it does. A taskbar that refuses a call costs
  // the bar, never the window.
  void Show(HWND hwnd, const TaskbarView& view);
  void Flash(HWND hwnd);
  // The window is going; the list object is given back while COM is still up.
  void Release() { list_.reset(); }

 private:
  void draw(HWND hwnd);

  TaskbarPorts ports_;
  ComRef<ITaskbarList3> list_;
  TaskbarView view_;
};

}  // namespace tl::shell
