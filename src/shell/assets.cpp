/*
 * Looks up embedded files by name and extracts the Content-Security-Policy that the page declares
 * about itself. CspOfHtml scans for meta tags, splits each into attributes, decodes entities in
 * the values and squeezes white space in the policy it finds. This is a small scanner for
 * generated markup, not a general HTML parser. PageCsp keeps the result for the embedded index
 * page, so the scan runs once.
 */
#include "shell/assets.hpp"

#include <cctype>
#include <map>

#include "base/strings.hpp"

namespace tl::shell {
namespace {

// The few entities an attribute value of a generated page can carry.
std::string DecodeEntities(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'},   {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''},
      {"&#x27;", '\''}, {"&lt;", '<'},   {"&gt;", '>'}};
  std::string out;
  // A single pass that never rereads its output: "&amp;lt;" becomes "&lt;", not "<". An entity
  // missing from the table is copied unchanged.
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& [name, ch] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          out += ch;
          i += name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// Attributes of one tag's text (after the tag name, up to but excluding '>'), names lower-cased.
std::map<std::string, std::string> Attributes(std::string_view tag) {
  std::map<std::string, std::string> attrs;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/'))
      ++i;
  };
  while (true) {
    skipSpace();
    size_t start = i;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' &&
           tag[i] != '/')
      ++i;
    // No name was read: either the text is used up or a '=' stands where a name should begin.
    // Stopping here also keeps the loop from spinning in place.
    if (i == start) break;
    std::string name = ToLowerAscii(tag.substr(start, i - start));
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    // Stays empty for an attribute written without '=', which is still recorded.
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char quote = tag[i++];
        size_t end = tag.find(quote, i);
        // An unclosed quote takes the rest of the tag as its value.
        if (end == std::string_view::npos) end = tag.size();
        value = DecodeEntities(tag.substr(i, end - i));
        i = end < tag.size() ? end + 1 : end;
      } else {
        // An unquoted value ends only at white space, so a '/' inside it, as in a URL, is kept.
        start = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        value = DecodeEntities(tag.substr(start, i - start));
      }
    }
    // emplace ignores a repeated name, so the first occurrence wins, as it does in HTML.
    attrs.emplace(std::move(name), std::move(value));
  }
  return attrs;
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : TrimSpace(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // The space is only remembered here and written before the next visible character, so a run
      // of line breaks and tabs becomes one space.
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

const Asset* FindIn(std::span<const Asset> table, std::string_view path) {
  for (const Asset& a : table) {
    if (a.Path == path) return &a;
  }
  return nullptr;
}

}  // namespace

// Leading slashes are dropped before the lookup, so "/", "//" and "" all lead to index.html.
const Asset* FindPageAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  return FindIn(PageAssets(), path);
}

bool PageBuilt() {
  const Asset* index = FindPageAsset("index.html");
  return index != nullptr && index->Bytes.find("name=\"tl-placeholder\"") == std::string_view::npos;
}

std::string CspOfHtml(std::string_view html) {
  // Used only to find tags in any letter case. ASCII lower-casing keeps the length, so an offset
  // found here also fits html, from which the values are cut with their case intact.
  std::string lower = ToLowerAscii(html);
  for (size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    size_t end = html.find('>', at);
    if (end == std::string_view::npos) break;
    auto attrs = Attributes(html.substr(at + 5, end - (at + 5)));
    auto equiv = attrs.find("http-equiv");
    if (equiv != attrs.end() && EqualFold(TrimSpace(equiv->second), "content-security-policy")) {
      auto content = attrs.find("content");
      // The first policy element decides, even if it has no content; later ones are not looked at.
      return content == attrs.end() ? std::string() : CollapseSpace(content->second);
    }
  }
  return {};
}

const std::string& PageCsp() {
  // Built on the first call, with thread-safe initialisation by the language, and the returned
  // reference stays valid until the program exits.
  static const std::string csp = [] {
    const Asset* index = FindPageAsset("index.html");
    return index ? CspOfHtml(index->Bytes) : std::string();
  }();
  return csp;
}

std::string_view BridgeSource() {
  const Asset* a = FindIn(ShellScripts(), "bridge.js");
  return a ? a->Bytes : std::string_view();
}

}  // namespace tl::shell
