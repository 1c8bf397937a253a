/*
 * Turns the kart's input, ground contact and death flag into parameters of the driver's animator.
 * onStart hashes the parameter names once; update then eases the steering and writes the three
 * values each frame.
 */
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
        .op("setDie", &KartPlayerAnimator::setDieFromOp);
}

void KartPlayerAnimator::setDie(bool input) {
    // The name is hashed on the spot when this is called before onStart has filled dieHash_.
    if (PlayerAnimator) PlayerAnimator->setBool(dieHash_ ? dieHash_ : Animator::stringToHash(kDieParam), input);
}

void KartPlayerAnimator::onStart() {
    m_SteerHash = Animator::stringToHash(SteeringParam);
    m_GroundHash = Animator::stringToHash(GroundedParam);
    dieHash_ = Animator::stringToHash(kDieParam);
}

void KartPlayerAnimator::update() {
    if (!Kart) return;
    // Share of the remaining gap closed this frame: 0.1 at 0.02 s. The clamp stops frames longer
    // than 0.2 s from overshooting the input.
    const float t = std::clamp(5.0f * gameTime().deltaTime, 0.0f, 1.0f);
    steeringSmoother += (Kart->Input.x - steeringSmoother) * t;
    if (!PlayerAnimator) return;
    PlayerAnimator->setFloat(m_SteerHash, steeringSmoother);
    PlayerAnimator->setBool(m_GroundHash, Kart->GroundPercent >= 0.5f);
    PlayerAnimator->setBool(dieHash_, Kart->isDeath);
}

}  // namespace bv::kart
