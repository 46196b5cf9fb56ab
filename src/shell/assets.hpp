// The files the shells serve from memory: the page's build output and the shells' own bridge
// script, both turned into C++ at build time (cmake/EmbedAssets.cmake).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tl::shell {

struct Asset {
  std::string_view Path;  // relative, forward slashes: "index.html", "assets/index-1a2b.js"
  std::string_view Mime;  // the Content-Type to serve it with
  std::string_view Bytes;
};

// Generated tables. PageAssets holds a stand-in page when the page was not built.
std::span<const Asset> PageAssets();
std::span<const Asset> ShellScripts();

// The page file a request path names ("/", "", "/index.html", "assets/x.js"); nullptr when the
// page has no such file. Only exact names match, so no path can reach outside the table.
const Asset* FindPageAsset(std::string_view path);

// False when the embedded page is the stand-in that says the page was not built.
bool PageBuilt();

// The Content-Security-Policy the page declares in its http-equiv meta element, with entities
// decoded and white space collapsed so that it fits a header; empty when it declares none.
const std::string& PageCsp();
std::string CspOfHtml(std::string_view html);

// The bridge script's source with its transport placeholder unfilled (see bridge.hpp).
std::string_view BridgeSource();

}  // namespace tl::shell
