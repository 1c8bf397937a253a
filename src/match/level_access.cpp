/*
 * Each function looks at LevelManager::singleston on every call and keeps no copy of the level, so
 * a manager that appears or goes away is followed at once.
 */
#include "match/level_access.h"

#include <algorithm>
#include <string>

#include "platform/core/engine.h"
#include "progression/level_manager.h"

namespace bv::match {
namespace {
const std::string kLevelKeyString = kLevelKey;
}  // namespace

int currentLevel() {
    if (LevelManager* m = LevelManager::singleston) return m->leveNum();
    return engine().store().getInt(kLevelKeyString, 0);
}

void setLevel(int level) {
    if (LevelManager* m = LevelManager::singleston)
        m->setLeveNum(level);
    else
        engine().store().setInt(kLevelKeyString, level);
}

int difficultyStep() {
    if (LevelManager* m = LevelManager::singleston) return m->getLeveHard();
    // Levels up to 3 pass unchanged, and level 7 gives 3.
    return std::min(currentLevel(), 3);
}

void applyLevelToOpponents() {
    if (LevelManager* m = LevelManager::singleston) m->setNNModel();
}

}  // namespace bv::match
