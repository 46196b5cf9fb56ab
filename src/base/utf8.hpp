// UTF-8 at the edges: outside text (file contents, file names, a window of a file cut at an
// arbitrary byte) may hold bytes that are not UTF-8, and the snapshot, the log and the page accept
// only UTF-8. Everything that turns such text or a path into the launcher's text goes through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tl {

// The Unicode replacement character, U+FFFD, in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Decodes the UTF-8 sequence at s[i] into out; answers its length, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and code points above U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, char32_t& out);

bool IsValidUtf8(std::string_view s);

// s with every byte that does not start a valid sequence replaced by U+FFFD; valid text comes
// back unchanged.
std::string SanitizeUtf8(std::string_view s);

// The first index at or after i where a character may start: a window cut at an arbitrary byte
// skips the continuation bytes (at most three) of a character that began before it.
size_t CharBoundaryAfter(std::string_view s, size_t i);

// A path as the launcher's text (logs, errors, JSON, the page, arguments of programs it starts).
// On Windows the path's UTF-16 becomes UTF-8, never through the ANSI code page, and a lone
// surrogate becomes U+FFFD. On POSIX a name is bytes and comes back as it is, so that the text
// still names the file; where only valid UTF-8 will do (the snapshot, the log) SanitizeUtf8 it.
// Never throws.
std::string PathToUtf8(const std::filesystem::path& p);

// The launcher's text as a path, the inverse of PathToUtf8: on Windows through UTF-16 (a byte
// that is not UTF-8 becomes U+FFFD), never through the ANSI code page, which a narrow string
// given to std::filesystem::path would go through there; on POSIX the bytes as they are.
// Never throws.
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace tl
