#pragma once
// The player's level: which arena, which policy the opponents run, how many of them.
#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "progression/store_keys.h"

namespace bv {

class Text;

class LevelManager : public Component {
    BV_COMPONENT(LevelManager)
    static void describe(TypeBuilder<LevelManager>& t);

    std::vector<std::string> levelBrains;  // model files by difficulty step, at least four
    std::string SceneName;                 // the next level's scene
    std::string trainBehaviorName = "KartAgent";
    std::string levelnumkey = keys::kLevel;
    Text* showText = nullptr;
    std::vector<Component*> kartAgents;    // the scene's kart agents, collected at load

    int levelNum() const;
    void setLevelNum(int v);
    int difficultyStep() const;
    void setStartScene();
    void setNNModel();
    void SetPlayerNum();
    void LoadTargetScene();

    void onLoad() override;
    void onStart() override;
    void update() override;

private:
    int shownLevel_ = -1;
};

// The scene number (1 to 5) that a level number plays in, and the opponent count it allows.
int sceneNumberForLevel(int level);
int opponentsForLevel(int level);

}  // namespace bv
