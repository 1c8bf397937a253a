#pragma once

namespace bv {

// Registers the sound settings, menus and result screens, the reward label, the floating
// labels and the small diagnostic components, and routes the karts' one-shot hit sounds
// (bounces, rams) to AudioUtility::CreateSFX.
void registerPresentationTypes();

}  // namespace bv
