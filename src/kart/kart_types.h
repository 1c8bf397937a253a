#pragma once

namespace bv {
// Registers the kart's component types and its input sources with the scene loader.
void registerKartTypes();
}  // namespace bv
