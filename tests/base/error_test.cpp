/*
 * Checks that an error keeps its identity and its typed payload however often it is wrapped, and
 * that Result carries either a value or such an error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tl
