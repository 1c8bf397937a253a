#pragma once

namespace bv {

// Registers the sound settings, menus and result screens, the reward label, the floating
// labels and the small diagnostic components.
void registerPresentationTypes();

}  // namespace bv
