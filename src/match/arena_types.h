#pragma once

namespace bv {
// Registers health, arena triggers and pickups, touch steering, the touch hint, the floating
// labels and the jiggler with the scene loader.
void registerArenaTypes();
}  // namespace bv
