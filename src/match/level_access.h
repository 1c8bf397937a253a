#pragma once
// The player's level number and what follows from it, read in one place: through the scene's
// LevelManager when there is one, else from the store key it keeps the number under.
namespace bv::match {

inline constexpr const char* kLevelKey = "levelnumkey";
inline constexpr const char* kGoldKey = "goldnumkey";

// The persisted level number (0 on a fresh install).
int currentLevel();
void setLevel(int level);
// The level number capped at 3.
int difficultyStep();

// setNNModel of the scene's LevelManager (policies and opponent count), when there is one.
void applyLevelToOpponents();

}  // namespace bv::match
