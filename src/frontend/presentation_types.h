#pragma once

namespace bv {

// Registers the sound, kart presentation, joystick and diagnostic component types.
void registerPresentationTypes();

}  // namespace bv
