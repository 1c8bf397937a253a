#pragma once

namespace bv {
// Registers the match rules: state and set-up, the lollipop, the ram weapon, health, and the
// arena's triggers and pickups.
void registerMatchTypes();
}  // namespace bv
