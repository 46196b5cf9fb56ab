#include "platform/links.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fs.hpp"
#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;

// The swap records an installed file from this one look at its part file: size and time must be
// what the next check's StatPath finds, or every file would be hashed again.
TEST(EntryOfTest, AFileCarriesTheSizeAndTimeStatPathFinds) {
  test::TempDir dir;
  test::WriteText(dir / "f", "twelve bytes");
  fs::last_write_time(dir / "f", fs::file_time_type::clock::now() - std::chrono::hours(50));
  const auto entry = EntryOf(dir / "f");
  const auto stat = StatPath(dir / "f");
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(entry->Kind, EntryKind::File);
  EXPECT_EQ(entry->Size, 12);
  EXPECT_EQ(entry->MTimeUnix, stat->MTimeUnix);
}

TEST(EntryOfTest, AnythingButAFileCarriesNoSizeOrTime) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  test::WriteText(dir / "target", "linked");
  struct row {
    const char* name;
    EntryKind want;
  };
  std::vector<row> rows = {{"folder", EntryKind::Directory}, {"missing", EntryKind::Missing}};
  if (test::SymlinksWork()) {
    fs::create_symlink("target", dir / "link");
    rows.push_back({"link", EntryKind::Link});
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto entry = EntryOf(dir / r.name);
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->Kind, r.want);
    EXPECT_EQ(entry->Size, 0);
    EXPECT_EQ(entry->MTimeUnix, 0);
  }
}

}  // namespace
}  // namespace tl::platform
