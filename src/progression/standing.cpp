#include "progression/standing.h"

#include <algorithm>

#include "platform/core/store.h"
#include "progression/store_keys.h"

namespace bv::progression {
namespace {
const std::string& upgradeKey(Upgrade u) {
    switch (u) {
    case Upgrade::Health: return keys::kUpgradeHealth;
    case Upgrade::Speed: return keys::kUpgradeSpeed;
    case Upgrade::Steer: return keys::kUpgradeSteer;
    }
    return keys::kUpgradeSpeed;
}
}  // namespace

int level(const Store& s) { return s.getInt(keys::kLevel, 0); }
void setLevel(Store& s, int level) { s.setInt(keys::kLevel, level); }
int difficultyStep(int level) { return std::min(level, 3); }

int gold(const Store& s) { return s.getInt(keys::kGold, 0); }
void setGold(Store& s, int balance) { s.setInt(keys::kGold, balance); }
void addGold(Store& s, int amount) { setGold(s, gold(s) + amount); }

int matchReward(bool won, int level) { return won ? 30 * level + 200 : 10 * level + 100; }

int settleMatch(Store& s, bool won) {
    int l = level(s);
    int amount = matchReward(won, l);
    addGold(s, amount);
    if (won) setLevel(s, l + 1);
    return amount;
}

int upgradeLevel(const Store& s, Upgrade u) { return s.getInt(upgradeKey(u), 0); }

float upgradeFactor(const Store& s, Upgrade u) {
    float step = u == Upgrade::Health ? 0.1f : 0.05f;
    return 1.0f + step * float(upgradeLevel(s, u));
}

void resetProgress(Store& s) {
    for (Upgrade u : {Upgrade::Health, Upgrade::Speed, Upgrade::Steer}) s.setInt(upgradeKey(u), 0);
    setLevel(s, 0);
    setGold(s, 0);
}

}  // namespace bv::progression
