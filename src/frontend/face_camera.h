#pragma once
// Keeps a small piece of the world (a health bar over a kart) turned square to the screen.
#include "platform/core/reflect.h"

namespace bv {

// Copies the main camera's world rotation onto its object after every frame's updates, so
// whatever the object's parents do (a kart turning, tipping over), its local x runs along the
// screen and its local -z points at the camera.
class FaceCamera : public Component {
    BV_COMPONENT(FaceCamera)
    static void describe(TypeBuilder<FaceCamera>& t) { t.presentation(); }
    void afterUpdate() override;
    bool posesForView() const override { return true; }
};

}  // namespace bv
