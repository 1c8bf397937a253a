/*
 * Keeps health as a fraction of a full bar, held in the SpriteSlider itself, and converts points
 * to that fraction through BloodVolume. Damage, healing and the initial fill all go through
 * setFill, which redraws the bar and raises onEmpty when it runs out. The bar is found in the load
 * pass; the start pass then fills it and starts the repeating regeneration. UpgradedHealth
 * rescales BloodVolume every frame, which changes what a point is worth but not the fill.
 */
#include "match/health_father.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/standing.h"

namespace bv {

void SpriteSlider::describe(TypeBuilder<SpriteSlider>& t) {
    t.field("front", &SpriteSlider::front).field("m_value", &SpriteSlider::m_value).op("SetValue", &SpriteSlider::SetValue);
}

void SpriteSlider::onLoad() { front = object(); }

void SpriteSlider::Value(float v) {
    if (std::isnan(v)) return;  // 0 points over a BloodVolume of 0: leave the bar as it is
    m_value = v <= 0 ? 0.0f : std::min(v, 1.0f);
    GameObject* bar = front ? front : object();
    bar->setLocalScale({m_value, 1, 1});
    // At a fill of 0.25 the offset is 0.75 × 2.3 = 1.725 and half the scaled width is 0.575, so
    // the right end stays at 2.3.
    bar->setLocalPosition({(1 - m_value) * kSlideWidth, 0, 0});
    if (auto* img = bar->getComponent<Image>()) img->fillAmount = m_value;
}

void HealthFather::describe(TypeBuilder<HealthFather>& t) {
    t.field("BloodVolume", &HealthFather::BloodVolume)
        .field("ReturnBloodEveryFiveSecondsNum", &HealthFather::ReturnBloodEveryFiveSecondsNum)
        .field("ReturnBloodEveryFiveSecondsNumInit", &HealthFather::ReturnBloodEveryFiveSecondsNumInit)
        .field("value", &HealthFather::value)
        .field("hp", &HealthFather::hp)
        .field("armor", &HealthFather::armor)
        .field("invincibleTime", &HealthFather::invincibleTime)
        .field("onEmpty", &HealthFather::onEmpty)
        .op("Init", &HealthFather::Init)
        .op("ReturnBloodEveryFiveSeconds", &HealthFather::ReturnBloodEveryFiveSeconds)
        .op("ReturnBloodNumerical", &HealthFather::ReturnBloodNumerical)
        .op("ReturnBloodPercentage", &HealthFather::ReturnBloodPercentage)
        .op("TakeDamage", &HealthFather::TakeDamage)
        .op("TakeDamagePercentage", &HealthFather::TakeDamagePercentage)
        .op("TakeDamageNumerical", &HealthFather::TakeDamageNumerical)
        .op("TakeHit", &HealthFather::TakeHit);
}

void Health::describe(TypeBuilder<Health>& t) { t.inherits<HealthFather>(); }

// The window is open-ended: at exactly 1 s after the stamp a kart can be hit again.
bool HealthFather::invincible() const { return gameTime().time - double(invincibleTime) < kInvincibleWindow; }

float HealthFather::fill() const { return hp ? hp->Value() : 0.0f; }

void HealthFather::setFill(float v) {
    if (!hp) return;
    const float before = hp->Value();
    hp->Value(v);
    // Compares the clamped fill before and after, so the event marks the crossing only: 0.2 minus
    // 0.5 ends at 0 and raises it, while further damage to an empty bar does not.
    if (before > 0 && hp->Value() <= 0) onEmpty.invoke(object());
}

void HealthFather::Init() { setFill(value); }

void HealthFather::ReturnBloodEveryFiveSeconds() { ReturnBloodNumerical(ReturnBloodEveryFiveSecondsNum); }

void HealthFather::ReturnBloodNumerical(float n) {
    if (hp && hp->Value() > 0) setFill(hp->Value() + n / BloodVolume);
}

void HealthFather::ReturnBloodPercentage(float n) {
    if (hp) setFill(hp->Value() + n / BloodVolume);
}

void HealthFather::TakeDamage(float d) {
    if (hp) setFill(hp->Value() - d);
}

void HealthFather::TakeDamagePercentage(float d) { TakeDamage(d); }

void HealthFather::TakeDamageNumerical(float d) {
    // With d = 30, armor = 50 and BloodVolume = 200, 30 × 100 / 150 = 20 points get through, which
    // is 0.1 of the bar. armor must stay above -100.
    if (hp) setFill(hp->Value() - d * 100.0f / float(armor + 100) / BloodVolume);
}

void HealthFather::TakeHit(float d) {
    if (invincible()) return;
    // Stamped before the damage, so whatever onEmpty calls already finds the kart invincible. The
    // other damage operations ignore this window.
    invincibleTime = float(gameTime().time);
    TakeDamageNumerical(d);
}

void HealthFather::onLoad() { hp = gameObject().getComponentInChildren<SpriteSlider>(true); }

void HealthFather::onStart() {
    Init();
    ReturnBloodEveryFiveSecondsNumInit = ReturnBloodEveryFiveSecondsNum;
    // Ticks come every second after the first 5 s. 50 points on a BloodVolume of 1000 give back
    // 0.05 of the bar per tick; an empty bar stays empty.
    scene().invokeRepeating(this, kFirstRegenDelay, kRegenPeriod, [this] { ReturnBloodEveryFiveSeconds(); });
}

}  // namespace bv

namespace bv {

void UpgradedHealth::describe(TypeBuilder<UpgradedHealth>& t) { t.field("baseVolume", &UpgradedHealth::baseVolume); }

void UpgradedHealth::onLoad() {
    health_ = gameObject().getComponent<HealthFather>();
    if (health_ && baseVolume <= 0) baseVolume = health_->BloodVolume;
}

void UpgradedHealth::update() {
    // Computed from baseVolume each time, so the factor never compounds: 100 × 1.2 stays 120 on
    // every frame. A half-full bar then stands for 60 points instead of 50.
    if (health_)
        health_->BloodVolume = baseVolume * progression::upgradeFactor(engine().store(), progression::Upgrade::Health);
}

}  // namespace bv
