// What the open refuses is ReadRegularFile's table (fileio_test.cpp), which reads through the same
// reader; here, a file that changes between the open and the reads.
#include "platform/regular_file_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

TEST(RegularFileReaderTest, AFileThatGrowsPastTheCapWhileReadIsRefused) {
  struct Case {
    const char* name;
    const char* atOpen;
    const char* whenRead;  // written over the file after the open, before the first read
    const char* want;      // the bytes read, when wantErr is empty
    const char* wantErr;
  };
  const Case cases[] = {
      {"grows within the cap", "abc", "abcdefgh", "abcdefgh", ""},
      {"grows past the cap", "abc", "abcdefghi", "", "larger than the limit of 8 B"},
      {"shrinks", "abcdef", "ab", "ab", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteText(dir / "f", c.atOpen);
    auto reader = RegularFileReader::Open(dir / "f", 8);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(reader->Size(), static_cast<int64_t>(std::strlen(c.atOpen)));
    test::WriteText(dir / "f", c.whenRead);

    // A buffer smaller than the file, so that the cap is met across reads.
    std::string got;
    char buffer[3];
    Result<size_t> n;
    while ((n = reader->Read(buffer)) && *n > 0) got.append(buffer, *n);
    if (*c.wantErr == '\0') {
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(n);
      EXPECT_NE(n.error().message().find(c.wantErr), std::string::npos) << n.error().message();
    }
  }
}

}  // namespace
}  // namespace tl::platform
