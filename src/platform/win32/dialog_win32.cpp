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
      return DialogAnswer::None;
  }
}

}  // namespace tl::platform
