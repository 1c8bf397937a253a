#pragma once
#include <string>

namespace bv {

// A float as the game shows it: at most seven significant digits, no trailing zeros
// ("1.05", "2", "0.125").
std::string formatNumber(float v);

}  // namespace bv
