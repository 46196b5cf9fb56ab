// The native half of the page's bridge, shared by every shell: the injected script with its
// transport filled in, and the one way a call from the page becomes an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/shell.hpp"

namespace tl::shell {

// The bridge script (src/shell/script/bridge.js) for one transport:
// {"kind":"webkit","handler":name} posts to a script message handler;
// {"kind":"webview2"} uses the WebView2 message channel (win32/message_channel.hpp);
// {"kind":"http","base":"/<token>/__tl/"} uses fetch and an event stream under base.
std::string BridgeScript(const OrderedJson& transport);

// The envelopes the bridge script settles its promises from. seq is the number of the last event
// sent before the call started (see script/bridge.js).
std::string AnswerOk(const std::string& resultJson, uint64_t seq);
std::string AnswerError(const std::string& text);

// Runs one call of the page on bound and answers it. Never fails and never throws: arguments
// that are not a JSON array, an unknown method, an error or even an exception of the bound
// object all become an error answer, so that the page's promise always settles.
std::string Dispatch(Bound& bound, std::string_view method, std::string_view argsJson,
                     uint64_t seq);

// A message of the bridge script: {"op":"call","method":...,"args":"<json array text>"} or
// {"op":"latest"}. Other text yields op "" so that the caller answers with an error.
struct BridgeMessage {
  std::string Op;
  std::string Method;
  std::string Args;
};
BridgeMessage ParseBridgeMessage(std::string_view text);

// The answer to a message the shell cannot act on.
std::string AnswerUnknownMessage(const BridgeMessage& m);

}  // namespace tl::shell
