/*
 * Picks the runtime version out of the platform's records, and maps Windows-style message box bits
 * to a platform dialog and its answer back to a button id; Tell and Ask are fixed styles of
 * messageBox.
 */
#include "wv2/wv2.hpp"

#include "platform/dialog.hpp"
#include "platform/webengine.hpp"

namespace tl::wv2 {

bool isRealVersion(std::string_view v) {
  return !v.empty() && v != "0.0.0.0";
}

std::string Version() {
  for (auto& v : platform::WebEngineVersions()) {
    if (isRealVersion(v)) return v;
  }
  return {};
}

int messageBox(std::string_view caption, std::string_view text, unsigned style) {
  if (caption.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return 0;
  }
  style |= kSetForeground;  // no owner window: the notice must not open behind other windows
  // The low four bits choose the buttons and the next four the icon: 0x44 is Yes/No with the
  // information icon. Unknown values fall back to Ok and Information.
  const auto buttons =
      (style & 0xF) == kYesNo ? platform::DialogButtons::YesNo : platform::DialogButtons::Ok;
  const auto icon = (style & 0xF0) == kIconError ? platform::DialogIcon::Error
                                                 : platform::DialogIcon::Information;
  switch (platform::ShowDialog(caption, text, buttons, icon)) {
    case platform::DialogAnswer::Ok:
      return kIdOk;
    case platform::DialogAnswer::Yes:
      return kIdYes;
    case platform::DialogAnswer::No:
      return kIdNo;
    case platform::DialogAnswer::None:
      break;
  }
  return 0;
}

void Tell(std::string_view caption, std::string_view text) {
  messageBox(caption, text, kIconError);
}

bool Ask(std::string_view caption, std::string_view text) {
  // A refused text or an unanswered dialog yields 0, which counts as No.
  return messageBox(caption, text, kYesNo | kIconInformation) == kIdYes;
}

}  // namespace tl::wv2
