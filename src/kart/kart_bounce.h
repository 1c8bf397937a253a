#pragma once
// Bounces a kart off what its probe rays find in front of it: half speed, a push along the
// mirrored approach, a short pause in which the kart turns that way, and a reset to the respawn
// point when bounces come too quickly one after the other.
#include <string>
#include <vector>

#include "kart/layer_mask.h"
#include "platform/core/reflect.h"

namespace bv {
struct RaycastHit;
class AudioScene;
}

namespace bv::kart {

class ArcadeKart;

class KartBounce : public Component {
    BV_COMPONENT(KartBounce)
    static void describe(TypeBuilder<KartBounce>& t);

    bool BounceFlag = false;       // true from a bounce until the next frame's probe
    float BounceFactor = 0.1f;     // impulse, mass × units/s
    float RotationSpeed = 1;       // share of the way to the mirrored heading turned per second
    LayerMask CollisionLayer;      // what the probe rays can hit; empty: never bounces
    float RayDistance = 1;         // units
    float PauseTime = 0.5f;        // seconds undriven after a bounce
    float HeightOffset = 0;        // units above the kart's position
    std::vector<float> Angles;     // probe directions, degrees about world up from the kart's forward
    std::string BounceSound;       // clip played at each bounce (mixer group "Collision"), when set
    ArcadeKart* kart = nullptr;    // the ArcadeKart on this object unless set
    float resumeTime = 0;          // game time at which the pause ends
    bool hasCollided = false;      // a pause is running
    Vec3 reflectionVector;         // mirrored approach of the last bounce, y = 0
    float collideTime = -99;       // game time of the last bounce
    int collideToShotNum = 0;      // bounces in the current chain of quick ones

    static Vec3 GetDirectionFromAngle(float degrees, Vec3 axis, Vec3 zerothDirection);
    void DealIfFrequently();

    void onLoad() override;
    void onStart() override;
    void update() override;
    void afterUpdate() override;

private:
    // False when the hit is this kart's own body.
    bool bounce(const RaycastHit& hit, Vec3 origin);
    // The turn of each probe about world up, made again when Angles change.
    const std::vector<Quat>& probeTurns();
    std::vector<float> turnAngles_;
    std::vector<Quat> turns_;
    AudioScene* audio_ = nullptr;  // the scene's, found at load; null without audio
};

}  // namespace bv::kart
