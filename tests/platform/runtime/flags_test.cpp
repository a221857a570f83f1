/*
 * Checks a typed set of bit flags at two levels: assertions at compile time show which mixtures do
 * not compile, and the tests follow the stored bits through setting, clearing and masking.
 */
#include "platform/runtime/flags.h"

#include <gtest/gtest.h>
#include <cstdint>

namespace zl {

enum class Door : std::uint32_t { kOpen = 0x1, kLocked = 0x4, kAlarmed = 0x10 };
template <>
inline constexpr bool kIsFlagEnum<Door> = true;

enum class Window : std::uint32_t { kOpen = 0x1 };

namespace {

// Turns "does this compile?" into a value, so that a refused combination can be asserted without
// breaking the build.
template <typename A, typename B>
concept CanOr = requires(A a, B b) {
    a | b;
};

// The point of the type: masks of another enumeration and bare numbers are refused.
static_assert(!std::is_convertible_v<Window, Flags<Door>>);
static_assert(!std::is_convertible_v<std::uint32_t, Flags<Door>>);
static_assert(!CanOr<Door, Window>);
static_assert(!CanOr<Flags<Door>, Window>);
static_assert(!CanOr<Flags<Door>, int>);
static_assert(!CanOr<Window, Window>);  // an enumeration that did not opt in

TEST(Flags, SetsClearsAndAsks) {
    Flags<Door> door = Door::kOpen | Door::kAlarmed;
    EXPECT_TRUE(door.Has(Door::kOpen));
    // Has wants every bit that is asked for: door is 0x11, and 0x5 also needs 0x4. HasAny is
    // content with the shared 0x1.
    EXPECT_FALSE(door.Has(Door::kOpen | Door::kLocked));
    EXPECT_TRUE(door.HasAny(Door::kOpen | Door::kLocked));
    door.Clear(Door::kOpen).Set(Door::kLocked);
    EXPECT_EQ(door, Door::kLocked | Door::kAlarmed);
    EXPECT_EQ(door.Without(Door::kLocked | Door::kAlarmed), Flags<Door>());
    EXPECT_TRUE(Flags<Door>().IsEmpty());
    door.Set(Door::kOpen, false);
    EXPECT_FALSE(door.Has(Door::kOpen));
}

TEST(Flags, KeepsEveryStoredBit) {
    // The top bit has no enumerator and must survive both storing and Without.
    const auto stored = Flags<Door>::FromBits(0x8000'0015);
    EXPECT_EQ(stored.ToBits(), 0x8000'0015u);
    EXPECT_EQ((stored & (Door::kLocked | Door::kAlarmed)).ToBits(), 0x14u);
    EXPECT_EQ(stored.Without(Door::kOpen).ToBits(), 0x8000'0014u);
}

}  // namespace
}  // namespace zl
