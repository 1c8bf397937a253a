/*
 * Swings an object's local position, rotation and scale on three independent sine waves around the
 * pose it had at start. Each update advances the phases and rebuilds the pose from that stored
 * base, so offsets never pile up, and other changes to a channel being jigged are overwritten.
 */
#include "frontend/jiggler.h"

#include <cmath>

#include "platform/core/engine.h"

namespace bv {

void Jiggler::describe(TypeBuilder<Jiggler>& t) {
    t.presentation()
        .field("power", &Jiggler::power)
        .field("jigPosition", &Jiggler::jigPosition)
        .field("positionJigAmount", &Jiggler::positionJigAmount)
        .field("positionFrequency", &Jiggler::positionFrequency)
        .field("positionTime", &Jiggler::positionTime)
        .field("jigRotation", &Jiggler::jigRotation)
        .field("rotationJigAmount", &Jiggler::rotationJigAmount)
        .field("rotationFrequency", &Jiggler::rotationFrequency)
        .field("rotationTime", &Jiggler::rotationTime)
        .field("jigScale", &Jiggler::jigScale)
        .field("scaleJigAmount", &Jiggler::scaleJigAmount)
        .field("scaleFrequency", &Jiggler::scaleFrequency)
        .field("scaleTime", &Jiggler::scaleTime)
        .field("basePosition", &Jiggler::basePosition)
        .field("baseRotation", &Jiggler::baseRotation)
        .field("baseScale", &Jiggler::baseScale);
}

void Jiggler::onStart() {
    // Replaces any base values set through the described fields.
    basePosition = gameObject().localPosition();
    baseRotation = gameObject().localRotation();
    baseScale = gameObject().localScale();
}

void Jiggler::update() {
    float dt = gameTime().deltaTime;
    // Phases advance even for a channel that is switched off, so switching it on joins the wave
    // mid-swing.
    positionTime += dt * positionFrequency;
    rotationTime += dt * rotationFrequency;
    scaleTime += dt * scaleFrequency;
    if (jigPosition) gameObject().setLocalPosition(basePosition + positionJigAmount * (std::sin(positionTime) * power));
    if (jigRotation)
        gameObject().setLocalRotation(baseRotation * Quat::euler(rotationJigAmount * (std::sin(rotationTime) * power)));
    // With the default amounts and power 0.1, a resting scale of 1 swings between 0.99 and 1.01, y
    // shrinking as x and z grow.
    if (jigScale) gameObject().setLocalScale(baseScale + scaleJigAmount * (std::sin(scaleTime) * power));
}

}  // namespace bv
