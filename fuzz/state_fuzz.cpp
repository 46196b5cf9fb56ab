// state.json as anyone who can write the install folder may leave it: loading never fails, keeps
// no record whose path the next swap could steer outside the install folder, and what the
// launcher would write back loads as the same state.
#include "fuzz_check.hpp"
#include "inside.hpp"
#include "manifest/manifest.hpp"
#include "patch/state.hpp"

using tl::fuzz::Broken;
using tl::fuzz::Require;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path inst = [] {
    const fs::path dir = tl::fuzz::ScratchDir() / "state";
    fs::create_directories(tl::patch::Work(dir));
    return dir;
  }();
  tl::fuzz::WriteScratchFile(tl::patch::StatePath(inst), tl::fuzz::AsText(data, size));

  const tl::patch::State s = tl::patch::LoadState(inst);
  Require(s.SchemaVersion == tl::patch::kStateSchemaVersion, "a state of another schema version");
  for (const auto& f : s.Files) {
    if (!tl::manifest::ValidPath(f.Path) || !tl::fuzz::StaysInside(inst, f.Path)) {
      Broken("a record that leaves the install folder is kept: " + f.Path);
    }
  }

  auto text = tl::patch::EncodeState(s);
  Require(text.has_value(), "a loaded state does not encode");
  tl::fuzz::WriteScratchFile(tl::patch::StatePath(inst), *text);
  const tl::patch::State again = tl::patch::LoadState(inst);
  auto text2 = tl::patch::EncodeState(again);
  Require(text2.has_value() && *text2 == *text, "the state written does not load back the same");
  return 0;
}
