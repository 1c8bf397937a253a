/*
 * Turns its object with the main camera; without one, the rotation stays unchanged.
 */
#include "frontend/face_camera.h"

#include "platform/render/visual.h"

namespace bv {

void FaceCamera::afterUpdate() {
    if (const Camera* cam = Camera::main()) gameObject().setRotation(cam->gameObject().rotation());
}

}  // namespace bv
