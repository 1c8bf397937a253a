#pragma once
// Makes a decorative object wobble about its resting pose.
#include "platform/core/reflect.h"

namespace bv {

// Each wobble is amount × sin(phase) × power, the phase advancing by frequency (radians per
// second) times game time, so the wobble stops while the time scale is 0.
class Jiggler : public Component {
    BV_COMPONENT(Jiggler)
    static void describe(TypeBuilder<Jiggler>& t);

    float power = 0.1f;
    bool jigPosition = true;
    Vec3 positionJigAmount;        // local units at full swing
    float positionFrequency = 10;  // radians per second
    float positionTime = 0;        // radians
    bool jigRotation = true;
    Vec3 rotationJigAmount;        // degrees about x, y, z at full swing
    float rotationFrequency = 10;
    float rotationTime = 0;
    bool jigScale = true;
    Vec3 scaleJigAmount{0.1f, -0.1f, 0.1f};
    float scaleFrequency = 10;
    float scaleTime = 0;
    Vec3 basePosition;  // resting pose, taken at start
    Quat baseRotation;
    Vec3 baseScale{1, 1, 1};

    void onStart() override;
    void update() override;
};

}  // namespace bv
