#pragma once
// The player's standing as the store keeps it: level number, gold balance and upgrade levels.
// Nothing is cached; every read goes to the store and every change is written at once.
// Reads are kept in the ranges of store_keys.h whatever the store holds, and the arithmetic
// on them saturates, so no stored value can make a sum overflow.
#include <string>
#include <vector>

namespace bv {
class Store;
struct StoreRule;
}

namespace bv::progression {

// The range of every key in store_keys.h, for Store::setRules.
const std::vector<StoreRule>& storeRules();

// The integer under `key` kept in the range its rule gives (as stored for a key without one).
int storedInt(const Store& s, const std::string& key);
// a + b, held to the int range.
int addSaturating(int a, int b);

int level(const Store& s);
void setLevel(Store& s, int level);
// The level number capped at 3: which policy the opponents run.
int difficultyStep(int level);

int gold(const Store& s);
// Whether edges are smoothed (the settings window's switch); on in a fresh store.
bool smoothing(const Store& s);
void setGold(Store& s, int balance);
// Adds `amount` (which may be negative) to the balance under `key`, which stays between 0 and
// kMaxGold. Returns the change made.
int addGold(Store& s, int amount, const std::string& key);
int addGold(Store& s, int amount);

// The gold a match pays when it ends at `level` (the level before a win moves it on).
int matchReward(bool won, int level);
// Pays the reward of a match that just ended and, on a win, moves the level number on.
// Returns the amount paid (less than the reward only where the balance reaches kMaxGold).
int settleMatch(Store& s, bool won);

enum class Upgrade { Health, Speed, Steer };
// What one level of each upgrade adds to its factor.
inline constexpr float kHealthStep = 0.1f;
inline constexpr float kSpeedStep = 0.05f;
inline constexpr float kSteerStep = 0.05f;
int upgradeLevel(const Store& s, Upgrade u);
// 1 + step x level: 0.1 a level for health, 0.05 for speed and steering.
float upgradeFactor(const Store& s, Upgrade u);
// The price of the next step of a track whose steps cost `priceStep` each, at `level`.
int upgradePrice(int priceStep, int level);
// Buys the next step of the upgrade under `key` for `price`: only below kMaxUpgradeLevel and
// when the balance covers the price. Returns whether it bought.
bool buyUpgrade(Store& s, const std::string& key, int price);
// Clears all progress: the three upgrade levels, the level number and the balance.
void resetProgress(Store& s);

}  // namespace bv::progression
