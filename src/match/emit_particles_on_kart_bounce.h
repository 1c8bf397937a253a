#pragma once
#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class KartBounce;
}
class ParticleEffect;

// Shows a wall bounce: plays the particle effect on its object while the KartBounce above it
// has BounceFlag set (checked every frame).
class EmitParticlesOnKartBounce : public Component {
    BV_COMPONENT(EmitParticlesOnKartBounce)
    static void describe(TypeBuilder<EmitParticlesOnKartBounce>& t);
    ParticleEffect* effect = nullptr;
    kart::KartBounce* vehicleBounce = nullptr;
    void onLoad() override;
    void update() override;
};

}  // namespace bv
