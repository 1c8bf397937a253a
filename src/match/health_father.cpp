#include "match/health_father.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/ui.h"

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
        .op("Init", &HealthFather::Init)
        .op("ReturnBloodEveryFiveSeconds", &HealthFather::ReturnBloodEveryFiveSeconds)
        .op("ReturnBloodNumerical", &HealthFather::ReturnBloodNumerical)
        .op("ReturnBloodPercentage", &HealthFather::ReturnBloodPercentage)
        .op("TakeDamage", &HealthFather::TakeDamage)
        .op("TakeDamagePercentage", &HealthFather::TakeDamagePercentage)
        .op("TakeDamageNumerical", &HealthFather::TakeDamageNumerical);
}

void Health::describe(TypeBuilder<Health>& t) { t.inherits<HealthFather>(); }

bool HealthFather::invincible() const { return gameTime().time - double(invincibleTime) < kInvincibleWindow; }

float HealthFather::fill() const { return hp ? hp->Value() : 0.0f; }

void HealthFather::setFill(float v) {
    if (hp) hp->Value(v);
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
    if (hp) setFill(hp->Value() - d * 100.0f / float(armor + 100) / BloodVolume);
}

void HealthFather::onLoad() { hp = gameObject().getComponentInChildren<SpriteSlider>(true); }

void HealthFather::onStart() {
    Init();
    ReturnBloodEveryFiveSecondsNumInit = ReturnBloodEveryFiveSecondsNum;
    scene().invokeRepeating(this, kFirstRegenDelay, kRegenPeriod, [this] { ReturnBloodEveryFiveSeconds(); });
}

}  // namespace bv
