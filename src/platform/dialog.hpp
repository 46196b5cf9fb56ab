// Native notices shown before any window of ours exists.
#pragma once

#include <string_view>

namespace tl::platform {

enum class DialogButtons { Ok, YesNo };
enum class DialogIcon { Error, Information };
enum class DialogAnswer { None, Ok, Yes, No };

// Shows caption and text and waits for the answer. On Windows this is a message box with no
// owner window; where none can be shown (no desktop) the notice goes to standard error and the
// answer is None. Elsewhere the notice goes to standard error; a Yes/No question reads its answer
// from standard input when that is a terminal ("y" or "yes", any letter case, is Yes) and is
// answered No without asking when it is not, so that a launcher started without a terminal
// never blocks on a question nobody can see.
DialogAnswer ShowDialog(std::string_view caption, std::string_view text, DialogButtons buttons,
                        DialogIcon icon);

}  // namespace tl::platform
