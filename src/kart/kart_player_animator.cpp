#include "kart/kart_player_animator.h"

#include <algorithm>

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"
#include "platform/render/effects.h"

namespace bv::kart {

void KartPlayerAnimator::describe(TypeBuilder<KartPlayerAnimator>& t) {
    t.field("PlayerAnimator", &KartPlayerAnimator::PlayerAnimator)
        .field("Kart", &KartPlayerAnimator::Kart)
        .field("SteeringParam", &KartPlayerAnimator::SteeringParam)
        .field("GroundedParam", &KartPlayerAnimator::GroundedParam)
        .field("DeathSeconds", &KartPlayerAnimator::DeathSeconds)
        .field("onDeathEnd", &KartPlayerAnimator::onDeathEnd)
        .op("setDie", &KartPlayerAnimator::setDieFromOp);
}

void KartPlayerAnimator::setDie(bool input) {
    die_ = input;
    if (PlayerAnimator) PlayerAnimator->setBool(dieHash_ ? dieHash_ : Animator::stringToHash(kDieParam), input);
}

void KartPlayerAnimator::onStart() {
    m_SteerHash = Animator::stringToHash(SteeringParam);
    m_GroundHash = Animator::stringToHash(GroundedParam);
    dieHash_ = Animator::stringToHash(kDieParam);
}

void KartPlayerAnimator::update() {
    if (!Kart) return;
    const float t = std::clamp(5.0f * gameTime().deltaTime, 0.0f, 1.0f);
    steeringSmoother += (Kart->Input.x - steeringSmoother) * t;
    die_ = Kart->isDeath;
    if (!PlayerAnimator) return;
    PlayerAnimator->setFloat(m_SteerHash, steeringSmoother);
    PlayerAnimator->setBool(m_GroundHash, Kart->GroundPercent >= 0.5f);
    PlayerAnimator->setBool(dieHash_, Kart->isDeath);
}

void KartPlayerAnimator::afterUpdate() {
    // Started by the first frame that ends dead, stopped by one that ends alive; the sum of the
    // frames' times is compared with DeathSeconds as the driver's clip compares its clock with
    // its length, so both end in the same frame.
    if (die_ != dying_) {
        dying_ = die_;
        deathTime_ = 0;
    }
    if (!dying_) return;
    const float before = deathTime_;
    deathTime_ += std::max(0.0f, gameTime().deltaTime);
    if (before < DeathSeconds && deathTime_ >= DeathSeconds) onDeathEnd.invoke(object());
}

}  // namespace bv::kart
