#include "platform/fileio.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include "support/testsupport.hpp"

namespace tl {
namespace {

namespace fs = std::filesystem;

// Each row plants something under the name "f" and reads it with a cap of 8 bytes.
struct ReadCase {
  const char* name;
  std::function<void(const fs::path&)> plant;
  const char* want;     // the content read, when wantErr is empty
  const char* wantErr;  // a part of the error's text
};

TEST(ReadRegularFileTest, RefusesWhatIsNotASmallRegularFile) {
  const ReadCase cases[] = {
      {"small file", [](const fs::path& p) { test::WriteText(p, "abc"); }, "abc", ""},
      {"empty file", [](const fs::path& p) { test::WriteText(p, ""); }, "", ""},
      {"exactly the cap", [](const fs::path& p) { test::WriteText(p, "12345678"); }, "12345678",
       ""},
      {"one byte over", [](const fs::path& p) { test::WriteText(p, "123456789"); }, "",
       "larger than the limit of 8 B"},
      {"missing", [](const fs::path&) {}, "", "open "},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "", "not a regular file"},
#ifndef _WIN32
      {"link to a small file",
       [](const fs::path& p) {
         test::WriteText(p.parent_path() / "target", "linked");
         fs::create_symlink("target", p);
       },
       "linked", ""},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "", "not a regular file"},
      // A pipe with no writer: reading it the ordinary way would wait forever.
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "",
       "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.plant(dir / "f");
    auto got = ReadRegularFile(dir / "f", 8);
    if (*c.wantErr == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().message().find(c.wantErr), std::string::npos) << got.error().message();
      EXPECT_NE(got.error().message().find((dir / "f").string()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tl
