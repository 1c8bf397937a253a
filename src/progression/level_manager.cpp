/*
 * Turns the stored level into an arena, opponent models and an opponent count. onLoad() may
 * redirect the first arena to the one the level calls for, then collects the kart agents that
 * setNNModel() and SetPlayerNum() work on, so those two need the load to have run. The level
 * itself is read from the store on each use.
 */
#include "progression/level_manager.h"

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/internal/agent_models.h"
#include "progression/standing.h"

namespace bv {

// Level 0 plays in scene 1 and level 4 in scene 5, where higher levels stay; negative levels count
// as 0.
int sceneNumberForLevel(int level) { return level > 4 ? 5 : (level < 0 ? 1 : level + 1); }

int opponentsForLevel(int level) { return level <= 0 ? 1 : (level <= 1 ? 3 : 7); }

void LevelManager::describe(TypeBuilder<LevelManager>& t) {
    t.field("levelBrains", &LevelManager::levelBrains)
        .field("SceneName", &LevelManager::SceneName)
        .field("trainBehaviorName", &LevelManager::trainBehaviorName)
        .field("levelnumkey", &LevelManager::levelnumkey)
        .op("setStartScene", &LevelManager::setStartScene)
        .op("setNNModel", &LevelManager::setNNModel)
        .op("SetPlayerNum", &LevelManager::SetPlayerNum)
        .op("LoadTargetScene", &LevelManager::LoadTargetScene);
}

int LevelManager::levelNum() const { return progression::storedInt(engine().store(), levelnumkey); }
void LevelManager::setLevelNum(int v) { engine().store().setInt(levelnumkey, v); }
int LevelManager::difficultyStep() const { return progression::difficultyStep(levelNum()); }

void LevelManager::onLoad() {
    if (engine().activeSceneName() == "DadeVevuvLevel1" || scene().name() == "DadeVevuvLevel1") setStartScene();
    kartAgents.clear();
    collectKartAgents(scene(), kartAgents);
}

void LevelManager::onStart() {
    showText = gameObject().getComponentInChildren<Text>();
}

void LevelManager::update() {
    int n = levelNum();
    // shownLevel_ starts at -1, below the range of the default level key, so the first update
    // writes the label. After that the text is rebuilt only on a change.
    if (showText && n != shownLevel_) {
        showText->text = "Level " + std::to_string(n);
        shownLevel_ = n;
    }
}

void LevelManager::setStartScene() {
    int n = levelNum();
    if (n <= 0) return;
    std::string target = "DadeVevuvLevel" + std::to_string(sceneNumberForLevel(n));
    // Loading the scene it stands in would run this again on load, every frame, for ever.
    if (target == scene().name()) return;
    engine().loadSceneAsync(target);
}

void LevelManager::setNNModel() {
    int step = difficultyStep();
    // A step beyond the end of the list leaves the agents' models as they are, but the opponent
    // count is still applied.
    if (std::size_t(step) < levelBrains.size()) {
        for (Component* a : kartAgents)
            if (a->gameObject().name() != "KartClassic_Player")
                assignAgentModel(*a, trainBehaviorName, levelBrains[std::size_t(step)]);
    }
    SetPlayerNum();
}

void LevelManager::SetPlayerNum() {
    int i = 0;
    for (Component* a : kartAgents) {
        if (a->gameObject().name() == "KartClassic_Player") continue;
        int n = levelNum();
        GameObject* kart = &a->gameObject();
        // An agent may sit below its kart, so the owning ArcadeKart's object is switched off
        // rather than the agent alone.
        if (auto* k = a->gameObject().getComponentInParent<kart::ArcadeKart>()) kart = &k->gameObject();
        // i counts opponents without the player. Level 0 or below keeps one, level 1 keeps three
        // and higher levels seven, matching opponentsForLevel(). Karts are only switched off here,
        // not back on.
        if ((i >= 1 && n <= 0) || (i >= 3 && n <= 1) || (i >= 7 && n <= 2) || (i >= 7 && n >= 3)) kart->setActive(false);
        ++i;
    }
}

void LevelManager::LoadTargetScene() { engine().loadSceneAsync(SceneName); }

}  // namespace bv
