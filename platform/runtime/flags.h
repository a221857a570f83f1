#pragma once

#include <type_traits>

namespace zl {

// A set of bits of one enumeration. Only values of that enumeration go in, so a mask of
// another enumeration or a bare number does not compile; the bits are the enumerators' own
// values, which keeps stored and wire forms as they are.
template <typename E>
requires std::is_enum_v<E>
class Flags {
  public:
    using Bits = std::underlying_type_t<E>;

    constexpr Flags() = default;
    constexpr Flags(E flag) : bits_(static_cast<Bits>(flag)) {}

    // A value read from a file or a wire, where every bit is kept, even one with no name here.
    static constexpr Flags FromBits(Bits bits) {
        Flags flags;
        flags.bits_ = bits;
        return flags;
    }
    constexpr Bits ToBits() const { return bits_; }

    // Every bit of `flags` is set.
    constexpr bool Has(Flags flags) const { return (bits_ & flags.bits_) == flags.bits_; }
    // One bit of `flags` at least is set.
    constexpr bool HasAny(Flags flags) const { return (bits_ & flags.bits_) != 0; }
    constexpr bool IsEmpty() const { return bits_ == 0; }

    constexpr Flags& Set(Flags flags) {
        bits_ |= flags.bits_;
        return *this;
    }
    constexpr Flags& Clear(Flags flags) {
        bits_ &= static_cast<Bits>(~flags.bits_);
        return *this;
    }
    constexpr Flags& Set(Flags flags, bool on) { return on ? Set(flags) : Clear(flags); }
    constexpr Flags Without(Flags flags) const { return Flags(*this).Clear(flags); }

    constexpr Flags& operator|=(Flags other) { return Set(other); }
    constexpr Flags& operator&=(Flags other) {
        bits_ &= other.bits_;
        return *this;
    }
    friend constexpr Flags operator|(Flags a, Flags b) { return a.Set(b); }
    friend constexpr Flags operator&(Flags a, Flags b) { return a &= b; }
    friend constexpr bool operator==(Flags a, Flags b) = default;

  private:
    Bits bits_ = 0;
};

// An enumeration opts in to `A | B` making Flags by specialising this to true beside it.
template <typename E>
inline constexpr bool kIsFlagEnum = false;

template <typename E>
requires kIsFlagEnum<E>
constexpr Flags<E> operator|(E a, E b) {
    return Flags<E>(a) | b;
}

}  // namespace zl
