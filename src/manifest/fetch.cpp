/*
 * Downloads a manifest and its detached signature, checks them against the given keys and keeps
 * local copies. FetchManifest runs the whole chain: FetchVerified gets both documents through
 * FetchDocument and verifies them, and SaveCopies writes them to the tool folder. A failure before
 * that last step ends the chain with an error and leaves the earlier copies untouched.
 */
#include "manifest/fetch.hpp"

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "platform/fsops.hpp"

namespace tl::manifest {

std::string SignatureURL(std::string_view manifestURL) {
  return fmt::format("{}.sig", manifestURL);
}

Result<std::string> FetchDocument(HttpClient& client, std::string_view url) {
  HttpRequest req{.Url = std::string(url), .Headers = {{"Cache-Control", "no-cache"}}};
  // The client stops reading one byte past the limit, so an oversized body is never held whole.
  auto body = client.GetAll(req, {}, kMaxResponseBytes + 1);
  if (!body) return Fail(body.error());
  // Any status other than 200 is an error, other 2xx codes included.
  if (body->Head.Status != 200) {
    return Fail(Errorf("{} answered {}", url, body->Head.StatusText));
  }
  // The extra byte in the read limit tells a body of exactly kMaxResponseBytes, which passes, from
  // a longer one that was cut off.
  if (static_cast<int64_t>(body->Data.size()) > kMaxResponseBytes) {
    return Fail(Error("the manifest response is larger than any manifest should be"));
  }
  return std::move(body->Data);
}

Result<Fetched> FetchVerified(HttpClient& client, std::string_view manifestURL,
                              std::string_view trustedKeys) {
  // Keys are parsed before any request, so unusable ones fail without network traffic.
  auto keys = ParseKeysHex(trustedKeys);
  if (!keys) {
    return Fail(
        Wrapf(keys.error(), "the trusted keys in this build are unusable: {}", keys.error()));
  }
  auto document = FetchDocument(client, manifestURL);
  if (!document) return Fail(document.error());
  auto signature = FetchDocument(client, SignatureURL(manifestURL));
  if (!signature) {
    return Fail(
        Wrapf(signature.error(), "cannot fetch the manifest signature: {}", signature.error()));
  }
  auto manifest = VerifyInPlace(*document, *signature, *keys);
  if (!manifest) return Fail(manifest.error());
  return Fetched{std::move(*manifest), std::move(*document), std::move(*signature)};
}

// Best effort: failures are dropped, so a folder that cannot be written does not stop the caller
// from using the manifest.
void SaveCopies(const std::filesystem::path& toolDir, std::string_view document,
                std::string_view signature) {
  // A linked tool folder is replaced, never written through.
  const Status made = toolDir.has_parent_path() ? EnsureRealDirs(toolDir.parent_path(), toolDir)
                                                : platform::MakeDirs(toolDir);
  if (!made) return;
  (void)WriteFileAtomic(toolDir / kManifestCopyName, document);
  (void)WriteFileAtomic(toolDir / kSignatureCopyName, signature);
}

Result<Manifest> FetchManifest(HttpClient& client, std::string_view manifestURL,
                               const std::filesystem::path& toolDir, std::string_view trustedKeys) {
  auto fetched = FetchVerified(client, manifestURL, trustedKeys);
  if (!fetched) return Fail(fetched.error());
  SaveCopies(toolDir, fetched->Document, fetched->Signature);
  return std::move(fetched->Manifest);
}

}  // namespace tl::manifest
