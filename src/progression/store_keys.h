#pragma once
// Every key the game keeps in the player's store, spelled as stored files have them.
#include <string>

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

}  // namespace bv::keys
