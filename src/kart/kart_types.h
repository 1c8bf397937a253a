#pragma once

namespace bv {
// Registers the vehicle, its wall bounce and its presentation (wheels, driver, engine sound).
void registerKartTypes();
}  // namespace bv
