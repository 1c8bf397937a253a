#include "progression/progression_types.h"

#include "frontend/menus.h"
#include "frontend/multi_lang.h"
#include "frontend/ui_words.h"
#include "progression/gold.h"
#include "progression/level_manager.h"
#include "progression/upgrade.h"

namespace bv {

void registerProgressionTypes() {
    registerTypes<GoldManager, WinGoldAdd, LevelManager, GoldUpgradeHealth, GoldUpgradeSpeed, GoldUpgradeSteer,
                  GoldUpgrade, GameLanguageManager, MultiLangHandler, LocalizedLabel, ConfirmPanel>();
    registerMenuTypes();
}

}  // namespace bv
