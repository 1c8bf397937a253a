/*
 * Turns a fan of rays from an agent's object into the floats its policy reads. writeObservations
 * takes each direction from localDirection, casts the rays in chunks, passes each reported hit
 * through accept to look beyond the agent's own colliders, then sorts what is left into a
 * category. observationSize and writeObservations must agree on the floats per ray, because the
 * first fixes the slice that the second fills.
 */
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
    // The 2 is the float for a hit without a category plus the distance. With 5 rays, 2 tags and 1
    // layer: 5 * (2 + 1 + 2) = 25.
    return rayCount * int(detectableTags.size() + detectableLayers.size() + 2);
}

Vec3 RayPerceptionSensor::localDirection(int i) const {
    // With 5 rays over 90 degrees the angles are -45, -22.5, 0, 22.5 and 45. A lone ray is handled
    // apart because rayCount - 1 would divide by zero.
    float deg = rayCount <= 1 ? 0.0f : -fanAngle * 0.5f + fanAngle * float(i) / float(rayCount - 1);
    float rad = deg * kDeg2Rad;
    return {std::sin(rad), 0.0f, std::cos(rad)};
}

// Without an Agent on this object or above it, only this object's own tree counts as self.
GameObject* RayPerceptionSensor::ownRoot() const {
    if (Agent* a = gameObject().getComponentInParent<Agent>()) return a->object();
    return object();
}

bool RayPerceptionSensor::accept(const GameObject* own, Vec3 origin, Vec3 dir, RaycastHit& hit) const {
    float travelled = 0;
    // A few passes at most: past our own colliders, then whatever comes next.
    for (int pass = 1;; ++pass) {
        bool self = own && hit.object && (hit.object == own || hit.object->isDescendantOf(own));
        if (!self) {
            hit.distance += travelled;
            return true;
        }
        // At most three further casts are made; if the fourth hit is still our own, the ray reads
        // as a miss.
        if (pass == 4) return false;
        // The extra 0.001 starts the next cast just beyond the surface already hit. An own
        // collider at 1.5 of 20 units leaves 18.499; a hit 4 units further on is reported at
        // 5.501.
        const float step = hit.distance + 1e-3f;
        travelled += step;
        origin = origin + dir * step;
        float left = rayLength - travelled;
        if (left <= 0) return false;
        if (!physics::raycast(origin, dir, hit, left, layerMask, hitTriggers)) return false;
    }
}

void RayPerceptionSensor::writeObservations(VectorSensor& out) {
    const GameObject& o = gameObject();
    const Vec3 origin = o.transformPoint(startOffset);
    const int tags = int(detectableTags.size());
    const int layers = int(detectableLayers.size());
    const GameObject* own = ignoreOwnColliders ? ownRoot() : nullptr;
    // The rays see through their own kart's body and what rides on it in the same pass; own
    // colliders without a body are stepped past one by one (accept).
    const RigidBody* ownBody = own ? own->getComponent<RigidBody>() : nullptr;
    // The fan goes out in one broadphase pass per chunk of rays.
    constexpr int kChunk = 16;
    RayQuery rays[kChunk];
    RaycastHit hits[kChunk];
    for (int first = 0; first < rayCount; first += kChunk) {
        const int n = std::min(kChunk, rayCount - first);
        for (int k = 0; k < n; ++k) {
            rays[k] = {origin, o.transformDirection(localDirection(first + k)).normalized(), rayLength};
            hits[k] = {};
        }
        // A rayLength of 0 or less casts nothing, so every ray reads as a miss and the division by
        // rayLength below is not reached.
        const std::uint32_t hitMask =
            rayLength > 0 ? physics::raycastMany(rays, n, hits, layerMask, hitTriggers, ownBody) : 0u;
        for (int k = 0; k < n; ++k) {
            RaycastHit& hit = hits[k];
            bool any = (hitMask >> k & 1u) && accept(own, origin, rays[k].direction, hit);
            int category = -1;
            if (any && hit.object) {
                // Tags are tried before layers and the first match ends both loops, so an object
                // matching both counts under its tag. With 2 tags, a match on the first layer is
                // category 2.
                for (int t = 0; t < tags && category < 0; ++t)
                    if (hit.object->compareTag(detectableTags[std::size_t(t)])) category = t;
                for (int l = 0; l < layers && category < 0; ++l)
                    if (hit.object->layer() == detectableLayers[std::size_t(l)]) category = tags + l;
            }
            // Category -1, for a miss or an unlisted object, writes zeros here; the next two
            // floats tell those cases apart.
            out.addOneHot(category, tags + layers);
            out.addObservation(any && category < 0 ? 1.0f : 0.0f);
            out.addObservation(any ? std::min(1.0f, hit.distance / rayLength) : 1.0f);
        }
    }
}

}  // namespace bv
