/*
 * Expands one 64-bit seed into four state words and steps them on each draw, so the same seed and
 * the same order of calls give the same numbers.
 */
#include "platform/core/random.h"

namespace bv {
namespace {
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void Random::reseed(std::uint64_t seed) {
    seed_ = seed;
    std::uint64_t x = seed;
    for (auto& s : s_) s = splitmix(x);
}

// xoshiro256**
std::uint64_t Random::next() {
    std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

int Random::range(int lo, int hi) {
    // An empty range takes no draw, so the sequence stays where it was.
    if (hi <= lo) return lo;
    // Widened first, as hi - lo can overflow an int: INT_MIN to INT_MAX spans 4294967295.
    std::uint64_t span = std::uint64_t(std::int64_t(hi) - lo);
    return int(std::int64_t(lo) + std::int64_t(next() % span));
}

// The top 24 bits fit a float exactly; 16777215 / 16777215 gives 1, so both ends can come out.
float Random::value() { return float(next() >> 40) / float((1u << 24) - 1); }

float Random::range(float lo, float hi) { return lo + (hi - lo) * value(); }

}  // namespace bv
