/*
 * Computes an agent's own velocity and its direction and distance to a target, both in the
 * object's local axes and scaled by configurable limits. Each sensor reads the scene afresh at
 * every call and keeps no state between calls.
 */
#include "platform/agents/sensor_motion.h"

#include <algorithm>

#include "platform/physics/physics.h"

namespace bv {

void LocalVelocitySensor::describe(TypeBuilder<LocalVelocitySensor>& t) {
    t.inherits<SensorComponent>().field("speedScale", &LocalVelocitySensor::speedScale);
}

void LocalVelocitySensor::writeObservations(VectorSensor& out) {
    RigidBody* body = gameObject().getComponentInParent<RigidBody>();
    // Returning without writing leaves the slice at its zeros, and the scale test keeps the
    // division valid.
    if (!body || speedScale <= 0) return;
    out.addObservation(gameObject().inverseTransformDirection(body->velocity()) / speedScale);
}

void TargetDirectionSensor::describe(TypeBuilder<TargetDirectionSensor>& t) {
    t.inherits<SensorComponent>()
        .field("target", &TargetDirectionSensor::target)
        .field("maxDistance", &TargetDirectionSensor::maxDistance)
        .field("flat", &TargetDirectionSensor::flat);
}

void TargetDirectionSensor::writeObservations(VectorSensor& out) {
    if (!target || !target->activeInHierarchy() || maxDistance <= 0) return;
    Vec3 d = target->position() - gameObject().position();
    // Height is removed in world space first, so the distance is horizontal too.
    if (flat) d.y = 0;
    const float dist = d.magnitude();
    Vec3 local = gameObject().inverseTransformDirection(d).normalized();
    // On a tilted object the rotation brings some height back into local y, so it is removed again
    // and the length restored to 1.
    if (flat) local = Vec3{local.x, 0, local.z}.normalized();
    out.addObservation(local);
    out.addObservation(std::min(1.0f, dist / maxDistance));
}

}  // namespace bv
