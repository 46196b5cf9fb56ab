#include <string>

#include "platform/console.hpp"
#include "platform/dialog.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

DialogAnswer ShowDialog(std::string_view caption, std::string_view text, DialogButtons buttons,
                        DialogIcon icon) {
  // No owner window exists yet, so the box must ask to come to the front itself.
  UINT style = MB_SETFOREGROUND;
  style |= buttons == DialogButtons::YesNo ? MB_YESNO : MB_OK;
  style |= icon == DialogIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION;
  const std::wstring wideText = win32::Widen(text);
  const std::wstring wideCaption = win32::Widen(caption);
  switch (::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style)) {
    case IDOK:
      return DialogAnswer::Ok;
    case IDYES:
      return DialogAnswer::Yes;
    case IDNO:
      return DialogAnswer::No;
    default:
      break;
  }
  // No desktop to show it on (a service, a headless session): the notice must not be lost.
  std::string notice(icon == DialogIcon::Error ? "[error] " : "[info] ");
  notice.append(caption).append("\n").append(text).append("\n");
  WriteStderr(notice);
  return DialogAnswer::None;
}

}  // namespace tl::platform
