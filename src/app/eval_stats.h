#pragma once
// Counting the outcomes of evaluation episodes and the 95 % interval of a share.
#include <cmath>
#include <map>
#include <string>

namespace bv::app {

struct Interval {
    double low = 0, high = 0;
};

// Wilson score interval of `k` successes in `n` trials at z (1.96: 95 %); [0, 0] for n = 0.
inline Interval wilsonInterval(int k, int n, double z = 1.96) {
    if (n <= 0) return {};
    const double p = double(k) / n, z2 = z * z, nn = double(n);
    const double denom = 1 + z2 / nn;
    const double centre = (p + z2 / (2 * nn)) / denom;
    const double half = z * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn)) / denom;
    return {std::fmax(0.0, centre - half), std::fmin(1.0, centre + half)};
}

// Wins, losses and undecided episodes of one side, each by the reason it ended.
struct Outcomes {
    int won = 0, lost = 0, undecided = 0;
    std::map<std::string, int> wonBy, lostBy, undecidedBy;

    void win(const std::string& reason) { ++won, ++wonBy[reason]; }
    void loss(const std::string& reason) { ++lost, ++lostBy[reason]; }
    void undecide(const std::string& reason) { ++undecided, ++undecidedBy[reason]; }
    int decided() const { return won + lost; }
    double share() const { return decided() ? double(won) / decided() : 0.0; }
    Interval interval() const { return wilsonInterval(won, decided()); }
};

}  // namespace bv::app
