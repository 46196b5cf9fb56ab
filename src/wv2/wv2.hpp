// The web-view runtime the window needs, and the native notices shown before any window exists.
#pragma once

#include <string>
#include <string_view>

namespace tl::wv2 {

// Message box styles and answers, with the values the Windows API gives them.
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kYesNo = 0x4;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr unsigned kSetForeground = 0x10000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The installed runtime's version: the first that the system's records give and isRealVersion
// accepts; empty when there is none.
std::string Version();

// Non-empty and not the "0.0.0.0" an uninstalled runtime leaves behind.
bool isRealVersion(std::string_view v);

// An error notice; waits until the player has closed it.
void Tell(std::string_view caption, std::string_view text);

// A Yes/No question; true when the player answers Yes.
bool Ask(std::string_view caption, std::string_view text);

// Shows a notice of the given style (kYesNo, kIcon... bits) and answers the pressed button's id;
// 0 when caption or text holds a NUL, which the system cannot show.
int messageBox(std::string_view caption, std::string_view text, unsigned style);

}  // namespace tl::wv2
