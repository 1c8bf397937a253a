#pragma once
// Every kart's ram weapon: a trigger volume below the kart that knocks back the karts it
// meets and takes the lollipop from a rammed carrier. It also rewrites its kart's top speed
// and steering every frame from their initial values, the shop's upgrade factors or the
// opponents' difficulty factor, and its weapon level; and it counts the carrier's hold.
//
// Times are game seconds; speeds units/s; steering degrees per unit of input.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
namespace match {
class IKartAgent;
}
class AudioScene;
class GameManager;
class GameStatusManager;
class Text;
class TimelinePlayer;
class ParticleEffect;

class KartCollisionWeapon : public Component {
    BV_COMPONENT(KartCollisionWeapon)
    static void describe(TypeBuilder<KartCollisionWeapon>& t);

    static constexpr float kHoldToWin = 20.0f;       // seconds of continuous hold
    static constexpr float kReHitGuard = 0.2f;       // seconds
    static constexpr float kGrowthPerLevel = 0.28f;  // weapon scale per level
    static constexpr float kSpeedPerLevel = 0.86f;   // units/s per level
    static constexpr float kSteerPerLevel = 0.3f;    // per level
    static constexpr int kMaxLevelForAdd = 11;       // levelAdd adds only up to this level
    static constexpr const char* kFlagMountPath = "Flag";

    float BounceFactor = 0.1f;     // knock-back impulse, mass x units/s
    std::string BounceSound;       // clip played on a ram (mixer group "Collision"), when set
    std::string stealSound = "steal";  // played when a ram takes the lollipop ("HUDObjective")
    Event onRam;                   // raised for every ram; "$other": the rammed kart's object
    bool BounceFlag = false;       // set while this kart shows a hit
    int weaponLevel = 0;
    Vec3 startScale{1, 1, 1};
    Vec3 levelScale{1, 1, 1};
    match::IKartAgent* kartAgent = nullptr;  // linked by the kart's agent
    Component* hudText = nullptr;            // floating-text spawner (HudText) below the weapon
    float hitCooldown = 0.6f;
    float lastActivatedHitTimestamp = -999;
    float startTopSpeed = 0;
    float startSteer = 0;
    kart::ArcadeKart* kart = nullptr;
    KartCollisionWeapon* hitMeKartCollisionWeapon = nullptr;
    float getFlagTime = 0;
    GameObject* raceCountdownCanvas = nullptr;
    TimelinePlayer* raceCountdownTrigger = nullptr;
    GameObject* numberTextWinTime = nullptr;
    Text* numberTextWinTimeText = nullptr;
    float hitTime = -99;

    void initLevel() { weaponLevel = 0; }
    void levelAdd(int n);
    void resetAttribute(int n) { weaponLevel = n; }

    // The weapon's own kart carries the lollipop.
    bool carriesLollipop() const;

    void onLoad() override;
    void onStart() override;
    void update() override;
    void onTriggerEnter(const Contact& contact) override;

private:
    GameStatusManager* status_ = nullptr;
    GameManager* gameManager_ = nullptr;
    void updateStats();
    void updateHold();
    void steal(kart::ArcadeKart* rammed, KartCollisionWeapon* rammedWeapon, Component* lollipop);
    AudioScene* audio_ = nullptr;  // the scene's, found at load; null without audio
};

// Shows the weapon hit: plays the particle effect on its object while the weapon above it
// has BounceFlag set (checked every physics step).
class ParticlesOnKartBounceWeapon : public Component {
    BV_COMPONENT(ParticlesOnKartBounceWeapon)
    static void describe(TypeBuilder<ParticlesOnKartBounceWeapon>& t);
    ParticleEffect* effect = nullptr;
    KartCollisionWeapon* vehicleBounce = nullptr;
    void onLoad() override;
    void physicsStep() override;
};

}  // namespace bv
