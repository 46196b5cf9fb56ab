#include "platform/win32/cmdline.hpp"

#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

std::wstring QuoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  // Backslashes are literal except in a run that ends at a quote (doubled there, and the quote
  // escaped) or at the closing quote (doubled, so that it still closes).
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring CommandLine(std::wstring_view program, const std::vector<std::string>& args) {
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& a : args) {
    line.push_back(L' ');
    line.append(QuoteArg(Widen(a)));
  }
  return line;
}

}  // namespace tl::platform::win32
