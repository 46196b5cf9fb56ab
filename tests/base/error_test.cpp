#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace tl {
namespace {

const Error ErrThing = Error::Sentinel("thing");
struct Payload {
  int n;
};

TEST(ErrorTest, IsAndAsLookThroughWrapping) {
  Error inner = Error::WithPayload("bad hash", Payload{7});
  Error outer = Wrapf(Wrapf(inner, "a.pck: {}", inner), "sync: {}", "x");
  ASSERT_NE(As<Payload>(outer), nullptr);
  EXPECT_EQ(As<Payload>(outer)->n, 7);
  // The payload is looked up by its exact type, so the int inside Payload is not found.
  EXPECT_EQ(As<int>(outer), nullptr);

  Error s = Wrapf(ErrThing, "outer: {}", ErrThing);
  // The text comes from the format alone: "thing" appears because ErrThing is also passed as an
  // argument.
  EXPECT_EQ(s.message(), "outer: thing");
  EXPECT_TRUE(Is(s, ErrThing));
  EXPECT_TRUE(Is(ErrThing, ErrThing));
  // Identity, not text: an error that merely reads the same is not the sentinel.
  EXPECT_FALSE(Is(Error("thing"), ErrThing));
}

TEST(ErrorTest, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (ok) return 3;
    return Fail(Errorf("no {}", 3));
  };
  EXPECT_EQ(*f(true), 3);
  EXPECT_EQ(f(false).error().message(), "no 3");
  EXPECT_EQ(fmt::format("{}", Error("x y")), "x y");
}

// A full volume is told apart by the code, whichever category reports it, and keeps the
// system's words; every other code is a plain error.
TEST(SysErrorTest, AFullDiskWrapsErrDiskFull) {
  struct Case {
    std::error_code ec;
    bool full;
  };
  const Case cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), true},
#ifndef _WIN32
      // The system's own category: errno values here, Win32 codes on Windows (platform/win32).
      {std::error_code(ENOSPC, std::system_category()), true},
#endif
#ifdef EDQUOT
      {std::error_code(EDQUOT, std::generic_category()), true},
#endif
      {std::make_error_code(std::errc::permission_denied), false},
      {std::make_error_code(std::errc::read_only_file_system), false},
      {std::make_error_code(std::errc::io_error), false},
  };
  for (const auto& c : cases) {
    const Error e = SysError("write", "/v/f", c.ec);
    EXPECT_EQ(Is(e, ErrDiskFull), c.full) << c.ec.message();
    EXPECT_EQ(e.message(), "write /v/f: " + c.ec.message());
    EXPECT_EQ(Is(Wrapf(e, "outer: {}", e), ErrDiskFull), c.full) << "through a wrapping";
  }
}

}  // namespace
}  // namespace tl
