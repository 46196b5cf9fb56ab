#include "shell/win32/taskbar_button.hpp"

namespace tl::shell {
namespace {

HRESULT MakeSystemList(ITaskbarList3** out) {
  return ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                            reinterpret_cast<void**>(out));
}

void FlashUntilInFront(HWND hwnd) {
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  // The answer says whether the caption was drawn active before; there is no failure to hear.
  (void)::FlashWindowEx(&info);
}

TBPFLAG FlagOf(TaskbarView::State s) {
  switch (s) {
    case TaskbarView::State::Normal:
      return TBPF_NORMAL;
    case TaskbarView::State::Paused:
      return TBPF_PAUSED;
    case TaskbarView::State::Error:
      return TBPF_ERROR;
    case TaskbarView::State::None:
      break;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

UINT TaskbarButtonCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

TaskbarButton::TaskbarButton(TaskbarPorts ports) : ports_(std::move(ports)) {
  if (!ports_.makeList) ports_.makeList = MakeSystemList;
  if (!ports_.flash) ports_.flash = FlashUntilInFront;
}

void TaskbarButton::Created(HWND hwnd) {
  // A restarted taskbar knows nothing of the old object's button.
  list_.reset();
  ComRef<ITaskbarList3> list;
  if (FAILED(ports_.makeList(list.put())) || !list || FAILED(list->HrInit())) return;
  list_.assign(list.get());
  draw(hwnd);
}

void TaskbarButton::Show(HWND hwnd, const TaskbarView& view) {
  view_ = view;
  if (list_) draw(hwnd);
}

void TaskbarButton::Flash(HWND hwnd) {
  ports_.flash(hwnd);
}

void TaskbarButton::draw(HWND hwnd) {
  // The value before the state: a value given to a bar in no state turns it normal, so the
  // state has the last word.
  if (view_.Shows != TaskbarView::State::None && view_.Total > 0) {
    (void)list_->SetProgressValue(hwnd, view_.Done, view_.Total);
  }
  (void)list_->SetProgressState(hwnd, FlagOf(view_.Shows));
}

}  // namespace tl::shell
