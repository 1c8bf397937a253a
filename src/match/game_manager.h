#pragma once
// The roster of karts and the start slots of a level scene, and the match set-up that
// revives, places and arms every kart, fills its health bar, puts the lollipop back on its
// stand and the weapon pickups back in place.
#include <vector>

#include "kart/kart_hooks.h"
#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
class GameStatusManager;
class LevelManager;
class WeaponPickup;

// One start slot of the arena.
class KartStartPos : public Component {
    BV_COMPONENT(KartStartPos)
    static void describe(TypeBuilder<KartStartPos>& t);
    Vec3 pos;             // world position, recorded in the start pass
    bool haveUse = false; // taken in the current placement pass
    void onStart() override;
};

// Karts put back in a match (kart::IRespawnPlaces) go to the start slot farthest from every
// other kart in play, facing the lollipop's stand.
class GameManager : public Component, public kart::IRespawnPlaces {
    BV_COMPONENT(GameManager)
    static void describe(TypeBuilder<GameManager>& t);

    static constexpr int kSlotCount = 11;      // slots 0..10 are drawn
    static constexpr int kMaxDraws = 10001;
    float resetTime = -999;                    // game seconds of the last training restart

    std::vector<kart::ArcadeKart*> aiArcadeKarts;
    std::vector<KartStartPos*> startPos;
    GameObject* fingerShow = nullptr;          // the touch hint's object
    GameObject* lollipopPosition = nullptr;    // the lollipop stand

    void FirstInitGame();
    void initGame();
    void clearStartPos();
    void initAi(kart::ArcadeKart* kart);
    void initLollipop(kart::ArcadeKart* kart);
    bool isAllDeath() const;
    bool isAllLive() const;
    bool placeForRespawn(kart::ArcadeKart& kart) override;

    // Training operations.
    bool IfOnlyOneLive() const;
    void isAllDeathButOne();
    void RestartAgentGame();
    void EndAgentGame();
    void PunishAgent(kart::ArcadeKart* kart, float value);

    void onLoad() override;
    void onStart() override;

private:
    GameStatusManager* status_ = nullptr;
    LevelManager* levelManager_ = nullptr;
    std::vector<WeaponPickup*> pickups_;
    void setUpMatch();
};

}  // namespace bv
