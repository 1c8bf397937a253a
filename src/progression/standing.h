#pragma once
// The player's standing as the store keeps it: level number, gold balance and upgrade levels.
// Nothing is cached; every read goes to the store and every change is written at once.
namespace bv {
class Store;
}

namespace bv::progression {

int level(const Store& s);
void setLevel(Store& s, int level);
// The level number capped at 3: which policy the opponents run.
int difficultyStep(int level);

int gold(const Store& s);
void setGold(Store& s, int balance);
// Adds `amount` (which may be negative) to the balance.
void addGold(Store& s, int amount);

// The gold a match pays when it ends at `level` (the level before a win moves it on).
int matchReward(bool won, int level);
// Pays the reward of a match that just ended and, on a win, moves the level number on.
// Returns the amount paid.
int settleMatch(Store& s, bool won);

enum class Upgrade { Health, Speed, Steer };
int upgradeLevel(const Store& s, Upgrade u);
// 1 + step x level: 0.1 a level for health, 0.05 for speed and steering.
float upgradeFactor(const Store& s, Upgrade u);
// Clears all progress: the three upgrade levels, the level number and the balance.
void resetProgress(Store& s);

}  // namespace bv::progression
