#pragma once
// Every key the game keeps in the player's store, spelled as stored files have them, and the
// range each may hold (progression::storeRules() gives them to the store).
#include <climits>
#include <string>

#include "lang/multi_lang.h"

namespace bv::keys {

inline const std::string kLevel = "levelnumkey";
inline const std::string kGold = "goldnumkey";
inline const std::string kUpgradeHealth = "upgradeHealthnumkey";
inline const std::string kUpgradeSpeed = "upgradeSpeednumkey";
inline const std::string kUpgradeSteer = "upgradeSteernumkey";
inline const std::string kVolume = "volumeKey";
inline const std::string kGameVolume = "gamevolumeKey";
// 1 while the frame-rate label shows (the F key and the settings window switch it).
inline const std::string kShowFps = "fpsShowKey";
// 0 while edge smoothing is off (the settings window switches it; on when the store has none).
inline const std::string kSmoothing = "smoothingKey";

// The language setting (GameLanguageManager::kStoreKey): 0 follows the device, 1 English, 2 Chinese.
inline const std::string kLanguage = GameLanguageManager::kStoreKey;
// 1 once the first match's hint on how to win and what hurts has been shown.
inline const std::string kRulesHintSeen = "rulesHintSeen";

// "analytics" (AnalyticsClient::kEnabledKey): 1 sends events, 0 does not.

// A win moves the level on by one; past the last arena the level keeps counting (the arena
// and the opponents stay those of the top level) up to here, where a win keeps it.
constexpr int kMaxLevel = 1000000;
// The balance stops growing at the largest int the store holds.
constexpr int kMaxGold = INT_MAX;
// The shop sells ten steps of each upgrade.
constexpr int kMaxUpgradeLevel = 10;

}  // namespace bv::keys
