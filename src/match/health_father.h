#pragma once
// A health bar for scene objects: the fill of a SpriteSlider between 0 and 1, regenerated on
// a fixed repeat, lowered by damage operations that a scene binds to its events; an event of
// its own when the bar runs empty.
#include "platform/core/reflect.h"

namespace bv {

// Marker for objects that carry health; nothing implements it yet.
class IHasHealth {
public:
    virtual ~IHasHealth() = default;
};

// The bar sprite: its horizontal scale is the fill, and it slides right as it empties so a
// 4.6-unit sprite with a centred pivot keeps its right end in place.
class SpriteSlider : public Component {
    BV_COMPONENT(SpriteSlider)
    static void describe(TypeBuilder<SpriteSlider>& t);

    static constexpr float kSlideWidth = 2.3f;  // units of local x at an empty bar

    GameObject* front = nullptr;  // the bar sprite's own object, taken in the load pass
    float m_value = 0;            // the fill, 0..1

    float Value() const { return m_value; }
    // Clamps to 0..1 and redraws the bar (an Image on the same object shows it as its fill).
    void Value(float v);
    void SetValue(float v) { Value(v); }

    void onLoad() override;
};

class HealthFather : public Component {
    BV_COMPONENT(HealthFather)
    static void describe(TypeBuilder<HealthFather>& t);

    static constexpr float kFirstRegenDelay = 5.0f;   // seconds of game time after start
    static constexpr float kRegenPeriod = 1.0f;       // seconds of game time between ticks
    static constexpr float kInvincibleWindow = 1.0f;  // seconds of game time

    float BloodVolume = 0;                          // health points of a full bar
    float ReturnBloodEveryFiveSecondsNum = 50;      // points regained per tick
    float ReturnBloodEveryFiveSecondsNumInit = 50;  // copy taken in the start pass
    float value = 1;                                // initial fill
    SpriteSlider* hp = nullptr;                     // the bar, found below this object
    int armor = 0;                                  // armour points for TakeDamageNumerical
    float invincibleTime = -999;                    // game time of the last invincibility start
    Event onEmpty;  // raised when a loss takes a bar that was above 0 down to 0 ("$other": this object)

    // True for 1 s of game time after invincibleTime.
    bool invincible() const;
    void invincible(bool) {}

    // The fill of the bar; 0 without a bar.
    float fill() const;

    void Init();
    void ReturnBloodEveryFiveSeconds();
    // Points; only while the bar is above 0.
    void ReturnBloodNumerical(float n);
    // Points, also from an empty bar.
    void ReturnBloodPercentage(float n);
    // A fraction of the full bar.
    void TakeDamage(float d);
    void TakeDamagePercentage(float d);
    // Points, reduced by armour: d × 100 / (armor + 100).
    void TakeDamageNumerical(float d);
    // A hit from the arena (a ram, a hazard): TakeDamageNumerical, then invincible for 1 s, in
    // which further hits do nothing. A kart that meets a volume with each of its colliders at
    // once, or bounces straight back into it, is hurt once.
    void TakeHit(float d);

    void onLoad() override;
    void onStart() override;

private:
    void setFill(float v);
};

class Health : public HealthFather {
    BV_COMPONENT(Health)
    static void describe(TypeBuilder<Health>& t);
};

// Beside a HealthFather on the player's kart: a full bar holds `baseVolume` points times the
// factor of the Health upgrade, read again every frame, since the shop sells upgrades while
// a match waits and after it.
class UpgradedHealth : public Component {
    BV_COMPONENT(UpgradedHealth)
    static void describe(TypeBuilder<UpgradedHealth>& t);

    float baseVolume = 0;  // points of a full bar with no upgrade; 0: the bar's BloodVolume at load

    void onLoad() override;
    void update() override;

private:
    HealthFather* health_ = nullptr;
};

}  // namespace bv
