#pragma once
// A fan of rays that tells an agent what lies around it.
#include <string>
#include <vector>

#include "platform/agents/sensor.h"
#include "platform/physics/physics.h"

namespace bv {

// `rayCount` rays in the object's horizontal plane (its x-z plane), spread evenly over
// `fanAngle` degrees around its forward axis, from left (-fanAngle/2) to right (+fanAngle/2);
// one ray points straight ahead. Per ray, in ray order, it adds:
//   one float per detectable tag, then one per detectable layer: 1 for the first category the
//   hit object matches (its tag, else its layer), 0 for the others;
//   1 if something was hit that matches no category, else 0;
//   the hit distance as a fraction of rayLength (1 when nothing is hit).
// So observationSize() = rayCount * (tags + layers + 2).
class RayPerceptionSensor : public SensorComponent {
    BV_COMPONENT(RayPerceptionSensor)
    static void describe(TypeBuilder<RayPerceptionSensor>& t);

    int rayCount = 5;
    float fanAngle = 90;  // degrees, first ray to last
    float rayLength = 20;  // world units
    int layerMask = physics::kDefaultRaycastLayers;
    std::vector<std::string> detectableTags;
    std::vector<int> detectableLayers;
    Vec3 startOffset;      // object-local start of every ray
    bool hitTriggers = false;
    // Rays pass through the colliders of the agent's own object tree (the nearest ancestor with
    // an Agent, or this object).
    bool ignoreOwnColliders = true;

    int observationSize() const override;
    void writeObservations(VectorSensor& out) override;

    // Direction of ray i in the object's own space.
    Vec3 localDirection(int i) const;

private:
    // Given the first hit of a ray, casts on past `own`'s colliders; true when something else
    // was hit within the ray's length (then in `hit`, its distance from the start).
    bool accept(const GameObject* own, Vec3 origin, Vec3 dir, RaycastHit& hit) const;
    GameObject* ownRoot() const;
};

}  // namespace bv
