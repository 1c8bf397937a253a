/*
 * Starts a particle effect while the kart above reports a bounce; the isPlaying test lets a
 * running effect finish instead of restarting it every frame.
 */
#include "match/emit_particles_on_kart_bounce.h"

#include "kart/kart_bounce.h"
#include "platform/render/effects.h"

namespace bv {

void EmitParticlesOnKartBounce::describe(TypeBuilder<EmitParticlesOnKartBounce>& t) {
    t.presentation().field("effect", &EmitParticlesOnKartBounce::effect).field("vehicleBounce", &EmitParticlesOnKartBounce::vehicleBounce);
}

void EmitParticlesOnKartBounce::onLoad() {
    // An effect already bound is kept; vehicleBounce is looked up afresh regardless.
    if (!effect) effect = gameObject().getComponent<ParticleEffect>();
    vehicleBounce = gameObject().getComponentInParent<kart::KartBounce>();
}

void EmitParticlesOnKartBounce::update() {
    if (vehicleBounce && vehicleBounce->BounceFlag && effect && !effect->isPlaying()) effect->play();
}

}  // namespace bv
