/*
 * Registers the progression components in one call, so the caller needs none of their headers.
 */
#include "progression/progression_types.h"

#include "progression/gold.h"
#include "progression/level_manager.h"
#include "progression/upgrade.h"

namespace bv {

void registerProgressionTypes() {
    registerTypes<GoldManager, LevelManager, GoldUpgradeHealth, GoldUpgradeSpeed, GoldUpgradeSteer, GoldUpgrade>();
}

}  // namespace bv
