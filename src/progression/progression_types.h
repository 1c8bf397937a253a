#pragma once

namespace bv {
// Registers the level manager, the gold wallet and the upgrade shop.
void registerProgressionTypes();
}  // namespace bv
