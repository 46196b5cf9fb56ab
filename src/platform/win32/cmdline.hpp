// Command lines for CreateProcessW, quoted so that the C runtime's parser (and
// CommandLineToArgvW) hands the child exactly the arguments we meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::platform::win32 {

// One argument, quoted only when it must be: empty, or holding white space or a quote.
std::wstring QuoteArg(std::wstring_view arg);

// The program's name in quotes (it cannot hold one) followed by each argument.
std::wstring CommandLine(std::wstring_view program, const std::vector<std::string>& args);

}  // namespace tl::platform::win32
