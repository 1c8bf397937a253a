#pragma once

namespace bv {

// The kart's wheel, driver and engine-sound components, and the engine types the kart
// template's looks are made of (meshes, effects, animator, sound sources, the death handler
// its death clip calls). Safe to call more than once.
void registerKartPresentationTypes();

}  // namespace bv
