/*
 * Turns match results and shop purchases into clamped integers in a store the caller owns; the
 * only state held here is a constant rule table. Integer reads mostly pass through storedInt,
 * which finds the key's range in that table. Gold earned and gold spent both go through addGold,
 * so settleMatch and buyUpgrade share its limits.
 */
#include "progression/standing.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "platform/core/analytics.h"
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
    // Reached only by a value outside the enumerators; the function still needs a string to refer
    // to.
    return keys::kUpgradeSpeed;
}

int clampToInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

const std::vector<StoreRule>& storeRules() {
    static const std::vector<StoreRule> rules = {
        {keys::kLevel, true, 0, keys::kMaxLevel},
        {keys::kGold, true, 0, keys::kMaxGold},
        {keys::kUpgradeHealth, true, 0, keys::kMaxUpgradeLevel},
        {keys::kUpgradeSpeed, true, 0, keys::kMaxUpgradeLevel},
        {keys::kUpgradeSteer, true, 0, keys::kMaxUpgradeLevel},
        {keys::kVolume, false, 0, 1},
        {keys::kGameVolume, false, 0, 1},
        {keys::kSmoothing, true, 0, 1},
        {AnalyticsClient::kEnabledKey, true, 0, 1},
        {keys::kLanguage, true, 0, 2},
        {keys::kRulesHintSeen, true, 0, 1},
    };
    return rules;
}

// Only integer rules clamp, so a key with a fractional rule, such as the volume, comes back as
// read. A missing key counts as 0 before clamping.
int storedInt(const Store& s, const std::string& key) {
    int v = s.getInt(key, 0);
    for (const StoreRule& r : storeRules())
        if (r.integer && r.key == key) return std::clamp(v, int(r.min), int(r.max));
    return v;
}

// Widening one operand first makes the sum 64-bit: INT_MAX + 1 is computed exactly, then held at
// INT_MAX.
int addSaturating(int a, int b) { return clampToInt(std::int64_t(a) + b); }

int level(const Store& s) { return storedInt(s, keys::kLevel); }
void setLevel(Store& s, int level) { s.setInt(keys::kLevel, std::clamp(level, 0, keys::kMaxLevel)); }
int difficultyStep(int level) { return std::clamp(level, 0, 3); }

// Bypasses storedInt because its fallback of 0 would read as off in a fresh store.
bool smoothing(const Store& s) { return s.getInt(keys::kSmoothing, 1) != 0; }

int gold(const Store& s) { return storedInt(s, keys::kGold); }
void setGold(Store& s, int balance) { s.setInt(keys::kGold, std::clamp(balance, 0, keys::kMaxGold)); }

// Spending stops at zero: a balance of 50 with amount -80 becomes 0 and returns -50.
int addGold(Store& s, int amount, const std::string& key) {
    int before = std::max(0, storedInt(s, key));
    int after = std::max(0, addSaturating(before, amount));
    s.setInt(key, after);
    return after - before;
}
int addGold(Store& s, int amount) { return addGold(s, amount, keys::kGold); }

// At level 3 a win pays 30 * 3 + 200 = 290 and a loss 130.
int matchReward(bool won, int level) {
    std::int64_t l = std::clamp(level, 0, keys::kMaxLevel);
    return clampToInt(won ? 30 * l + 200 : 10 * l + 100);
}

int settleMatch(Store& s, bool won) {
    int l = level(s);
    int paid = addGold(s, matchReward(won, l));
    if (won) setLevel(s, std::min(l + 1, keys::kMaxLevel));
    return paid;
}

int upgradeLevel(const Store& s, Upgrade u) { return storedInt(s, upgradeKey(u)); }

float upgradeFactor(const Store& s, Upgrade u) {
    float step = u == Upgrade::Health ? kHealthStep : (u == Upgrade::Speed ? kSpeedStep : kSteerStep);
    return 1.0f + step * float(upgradeLevel(s, u));
}

// Linear in the level: with a step of 200, level 0 costs 200 and level 3 costs 800.
int upgradePrice(int priceStep, int level) {
    return clampToInt(std::int64_t(priceStep) * (std::int64_t(std::clamp(level, 0, keys::kMaxUpgradeLevel)) + 1));
}

bool buyUpgrade(Store& s, const std::string& key, int price) {
    int level = std::clamp(storedInt(s, key), 0, keys::kMaxUpgradeLevel);
    // A negative price must be refused, since subtracting it would add gold. All checks come
    // before the first write, so a refusal changes nothing.
    if (level >= keys::kMaxUpgradeLevel || price < 0 || gold(s) < price) return false;
    addGold(s, -price);
    s.setInt(key, level + 1);
    return true;
}

// Settings such as volume and language keep their values.
void resetProgress(Store& s) {
    for (Upgrade u : {Upgrade::Health, Upgrade::Speed, Upgrade::Steer}) s.setInt(upgradeKey(u), 0);
    setLevel(s, 0);
    setGold(s, 0);
}

}  // namespace bv::progression
