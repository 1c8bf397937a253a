#pragma once

namespace bv {

// Registers the sound, kart presentation, joystick and diagnostic component types, and
// routes the karts' one-shot hit sounds (bounces, rams) to AudioUtility::CreateSFX.
void registerPresentationTypes();

}  // namespace bv
