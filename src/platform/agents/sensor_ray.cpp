#include "platform/agents/sensor_ray.h"

#include <algorithm>
#include <cmath>

#include "platform/agents/agent.h"

namespace bv {

void RayPerceptionSensor::describe(TypeBuilder<RayPerceptionSensor>& t) {
    t.inherits<SensorComponent>()
        .field("rayCount", &RayPerceptionSensor::rayCount)
        .field("fanAngle", &RayPerceptionSensor::fanAngle)
        .field("rayLength", &RayPerceptionSensor::rayLength)
        .field("layerMask", &RayPerceptionSensor::layerMask)
        .field("detectableTags", &RayPerceptionSensor::detectableTags)
        .field("detectableLayers", &RayPerceptionSensor::detectableLayers)
        .field("startOffset", &RayPerceptionSensor::startOffset)
        .field("hitTriggers", &RayPerceptionSensor::hitTriggers)
        .field("ignoreOwnColliders", &RayPerceptionSensor::ignoreOwnColliders);
}

int RayPerceptionSensor::observationSize() const {
    if (rayCount <= 0) return 0;
    return rayCount * int(detectableTags.size() + detectableLayers.size() + 2);
}

Vec3 RayPerceptionSensor::localDirection(int i) const {
    float deg = rayCount <= 1 ? 0.0f : -fanAngle * 0.5f + fanAngle * float(i) / float(rayCount - 1);
    float rad = deg * kDeg2Rad;
    return {std::sin(rad), 0.0f, std::cos(rad)};
}

GameObject* RayPerceptionSensor::ownRoot() const {
    if (Agent* a = gameObject().getComponentInParent<Agent>()) return a->object();
    return object();
}

bool RayPerceptionSensor::cast(Vec3 origin, Vec3 dir, RaycastHit& hit) const {
    GameObject* own = ignoreOwnColliders ? ownRoot() : nullptr;
    float travelled = 0;
    // A few passes at most: past our own colliders, then whatever comes next.
    for (int pass = 0; pass < 4; ++pass) {
        float left = rayLength - travelled;
        if (left <= 0) return false;
        if (!physics::raycast(origin, dir, hit, left, layerMask, hitTriggers)) return false;
        bool self = own && hit.object && (hit.object == own || hit.object->isDescendantOf(own));
        if (!self) {
            hit.distance += travelled;
            return true;
        }
        const float step = hit.distance + 1e-3f;
        travelled += step;
        origin = origin + dir * step;
    }
    return false;
}

void RayPerceptionSensor::writeObservations(VectorSensor& out) {
    const GameObject& o = gameObject();
    const Vec3 origin = o.transformPoint(startOffset);
    const int tags = int(detectableTags.size());
    const int layers = int(detectableLayers.size());
    for (int i = 0; i < rayCount; ++i) {
        Vec3 dir = o.transformDirection(localDirection(i)).normalized();
        RaycastHit hit;
        bool any = rayLength > 0 && cast(origin, dir, hit);
        int category = -1;
        if (any && hit.object) {
            for (int k = 0; k < tags && category < 0; ++k)
                if (hit.object->compareTag(detectableTags[std::size_t(k)])) category = k;
            for (int k = 0; k < layers && category < 0; ++k)
                if (hit.object->layer() == detectableLayers[std::size_t(k)]) category = tags + k;
        }
        out.addOneHot(category, tags + layers);
        out.addObservation(any && category < 0 ? 1.0f : 0.0f);
        out.addObservation(any ? std::min(1.0f, hit.distance / rayLength) : 1.0f);
    }
}

}  // namespace bv
