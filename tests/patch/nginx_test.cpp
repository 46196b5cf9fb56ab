// A first install and an update from nginx, the real static host, on loopback: the install
// folder ends byte-identical to the release's source folder.
#include "support/nginx.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/crypto.hpp"
#include "patch/patch.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;

using test::Nginx;

// Publishes a folder as a release: every file's content under blobs/<2 hex>/<hash>.
manifest::Manifest Publish(const fs::path& source, const Nginx& web, const std::string& version) {
  manifest::Manifest m;
  m.SchemaVersion = 1;
  m.Version = version;
  m.Install.BlobBase = web.url("/blobs/");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting gives the same manifest for the same folder
  // every time.
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    const std::string content = test::ReadText(p);
    const std::string hash = Sha256Hex(content);
    // Files with equal content share one blob, and publishing the second release rewrites the
    // unchanged blobs with the same bytes.
    test::WriteText(web.root() / "blobs" / hash.substr(0, 2) / hash, content);
    m.Install.Files.push_back({fs::relative(p, source).generic_string(),
                               static_cast<int64_t>(content.size()), Sha256Sum(content)});
    m.Install.TotalSize += static_cast<int64_t>(content.size());
  }
  return m;
}

// Every file below dir except the tool folder, by relative path.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  // Only regular files are collected, so an empty folder left behind by an update makes no
  // difference to the comparison.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".tlpatch") {
      // Without this, continue would skip the folder's own entry but the iterator would still
      // descend into it.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), dir).generic_string()] = test::ReadText(it->path());
    }
  }
  return out;
}

// Repeatable pseudo-random bytes: the same seed gives the same content on every run, as unsigned
// arithmetic wraps by definition. Each byte comes from bits 16 to 23, because the lowest bits of
// such a generator repeat after very few steps.
std::string Noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

TEST(NginxTest, FirstInstallAndUpdateAreByteIdentical) {
  if (!test::HaveNginx()) GTEST_SKIP() << "nginx is not installed";
  test::TempDir work;
  Nginx web(work / "nginx");
  ASSERT_TRUE(web.start()) << test::ReadText(web.errorLog());

  const fs::path v1 = work / "v1", v2 = work / "v2", install = work / "install";
  test::WriteText(v1 / "Tamberlyn.exe", Noise(3 << 20, 1));
  test::WriteText(v1 / "data/main.pck", Noise(700000, 2));
  // An empty file must be installed too, although there is no content to download.
  test::WriteText(v1 / "data/empty.cfg", "");
  test::WriteText(v1 / "settings_schema.json", "{}");
  test::WriteText(v1 / "old/readme.txt", "old");
  fs::copy(v1, v2, fs::copy_options::recursive);
  // The same 700000 bytes in length as in v1 but from another seed, so the size alone does not
  // reveal the change.
  test::WriteText(v2 / "data/main.pck", Noise(700000, 3));
  test::WriteText(v2 / "data/new.pck", Noise(123457, 4));
  fs::remove_all(v2 / "old");

  fs::create_directories(install);
  // Both rounds use the same install folder, so the second is an update over the first and depends
  // on the state the first one saved.
  for (const auto& [source, version] : {std::pair{v1, "1.0"}, std::pair{v2, "1.1"}}) {
    SCOPED_TRACE(version);
    const auto m = Publish(source, web, version);
    State state = LoadState(install);
    Syncer s = test::MakeSyncer(install, m);
    auto st = s.Run({}, BuildPlan(m, install, state, false), state);
    ASSERT_TRUE(st) << st.error().message();
    // In the second round this also proves that old/readme.txt was deleted, since v2 no longer has
    // it.
    EXPECT_EQ(Tree(install), Tree(source));
    EXPECT_EQ(LoadState(install).InstalledVersion, version);
    // Plans again from the state just written to disk: a finished sync must leave nothing to do.
    EXPECT_TRUE(BuildPlan(m, install, LoadState(install), true).UpToDate());
  }
}

}  // namespace
}  // namespace tl::patch
