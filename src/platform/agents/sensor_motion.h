#pragma once
// Small observation providers about the agent's own motion and a target.
#include "platform/agents/sensor.h"

namespace bv {

// 3 floats: the velocity of the RigidBody on this object or its nearest ancestor, in this
// object's axes (x right, y up, z forward), divided by speedScale. Zeros without a body.
class LocalVelocitySensor : public SensorComponent {
    BV_COMPONENT(LocalVelocitySensor)
    static void describe(TypeBuilder<LocalVelocitySensor>& t);
    float speedScale = 20;  // units/s that read as 1
    int observationSize() const override { return 3; }
    void writeObservations(VectorSensor& out) override;
};

// 4 floats: the unit direction from this object to `target` in this object's axes, then the
// distance divided by maxDistance (capped at 1). With `flat`, heights are ignored (y is 0).
// Zeros when there is no target or it is switched off.
class TargetDirectionSensor : public SensorComponent {
    BV_COMPONENT(TargetDirectionSensor)
    static void describe(TypeBuilder<TargetDirectionSensor>& t);
    GameObject* target = nullptr;
    float maxDistance = 50;  // world units that read as 1
    bool flat = false;
    int observationSize() const override { return 4; }
    void writeObservations(VectorSensor& out) override;
};

}  // namespace bv
