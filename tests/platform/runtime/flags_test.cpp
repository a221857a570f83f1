#include "platform/runtime/flags.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zl {
namespace {

enum class Light : std::uint16_t { kRed = 0x1, kAmber = 0x2, kGreen = 0x4 };

}  // namespace

template <>
inline constexpr bool kIsFlagEnum<Light> = true;

namespace {

using Lights = Flags<Light>;

TEST(Flags, AskingChangingAndTheStoredBits) {
    constexpr Lights stop = Light::kRed | Light::kAmber;
    static_assert(stop.Has(Light::kRed) && !stop.Has(Light::kRed | Light::kGreen));
    static_assert(stop.HasAny(Light::kRed | Light::kGreen) && !stop.HasAny(Light::kGreen));
    static_assert(Lights().IsEmpty() && (stop & Light::kGreen).IsEmpty());

    Lights lights = Light::kGreen;
    lights.Set(Light::kAmber).Clear(Light::kGreen);
    EXPECT_EQ(lights, Light::kAmber);
    lights.Set(Light::kRed, true).Set(Light::kAmber, false);
    EXPECT_EQ(lights, Light::kRed);
    EXPECT_EQ(stop.Without(Light::kAmber), Light::kRed);

    // A bit with no name, as an older file may hold it, goes back out as it came in.
    const Lights read = Lights::FromBits(0x8001);
    EXPECT_TRUE(read.Has(Light::kRed));
    EXPECT_EQ(read.ToBits(), 0x8001);
    EXPECT_EQ((read | Light::kGreen).ToBits(), 0x8005);
}

// A set of one enumeration takes no value of another, nor a bare number.
enum class Other { kRed = 0x1 };
template <typename Value>
constexpr bool kTakes = requires(Lights set, Value value) {
    set.Has(value);
};
static_assert(kTakes<Light> && kTakes<Lights>);
static_assert(!kTakes<Other> && !kTakes<int>);

}  // namespace
}  // namespace zl
