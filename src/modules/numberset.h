#pragma once
// A set of numbers 0..255 (bit n = number n) that can be built at compile time from
// single numbers and closed ranges, e.g. TNumberSet{{0, 13}, 130, {193, 196}}.  The
// module catalogue describes command, parameter and interrupt sets with it.  Every
// membership test uses the low byte of the number tested, as the modules do: only
// one byte of a command or parameter number ever goes over the wire.

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>

// One number or a closed range First..Last (both included).
struct TNumberRange {
  uint32_t First;
  uint32_t Last;
  constexpr TNumberRange(uint32_t n) : First(n), Last(n) {}
  constexpr TNumberRange(uint32_t first, uint32_t last) : First(first), Last(last) {}
};

class TNumberSet {
public:
  constexpr TNumberSet() = default;
  constexpr TNumberSet(std::initializer_list<TNumberRange> ranges) {
    for (const TNumberRange &r : ranges) AddRange(r.First, r.Last);
  }

  // Adds First..Last; numbers above 255 are ignored (a range never wraps).
  constexpr TNumberSet &AddRange(uint32_t first, uint32_t last) {
    for (uint32_t n = first; n <= last && n <= 255; ++n) bits_[n / 64] |= uint64_t(1) << (n % 64);
    return *this;
  }
  constexpr TNumberSet &Add(uint32_t n) { return AddRange(n & 0xFFu, n & 0xFFu); }
  constexpr TNumberSet &Remove(uint32_t n) {
    n &= 0xFFu;
    bits_[n / 64] &= ~(uint64_t(1) << (n % 64));
    return *this;
  }

  // Membership of the low byte of n.
  constexpr bool Contains(uint32_t n) const {
    n &= 0xFFu;
    return (bits_[n / 64] >> (n % 64)) & 1u;
  }
  constexpr bool Empty() const { return (bits_[0] | bits_[1] | bits_[2] | bits_[3]) == 0; }
  constexpr int Count() const {
    int c = 0;
    for (uint32_t n = 0; n < 256; ++n) c += Contains(n) ? 1 : 0;
    return c;
  }

  constexpr TNumberSet operator|(const TNumberSet &o) const {
    TNumberSet r;
    for (int i = 0; i < 4; ++i) r.bits_[i] = bits_[i] | o.bits_[i];
    return r;
  }
  // Set difference: the numbers of this set that are not in o.
  constexpr TNumberSet operator-(const TNumberSet &o) const {
    TNumberSet r;
    for (int i = 0; i < 4; ++i) r.bits_[i] = bits_[i] & ~o.bits_[i];
    return r;
  }
  constexpr TNumberSet operator&(const TNumberSet &o) const {
    TNumberSet r;
    for (int i = 0; i < 4; ++i) r.bits_[i] = bits_[i] & o.bits_[i];
    return r;
  }
  constexpr bool operator==(const TNumberSet &o) const = default;
  // True when every number of this set is also in o.
  constexpr bool IsSubsetOf(const TNumberSet &o) const { return (*this - o).Empty(); }

  std::bitset<256> ToBitset() const {
    std::bitset<256> b;
    for (uint32_t n = 0; n < 256; ++n) b[n] = Contains(n);
    return b;
  }

private:
  std::array<uint64_t, 4> bits_{};
};
