#include "kart/kart_types.h"

#include "input/keyboard_input.h"
#include "kart/arcade_kart.h"
#include "kart/kart_bounce.h"
#include "kart/kart_presentation_types.h"

namespace bv {

void registerKartTypes() {
    registerTypes<kart::BaseInput, kart::KeyboardInput, kart::ArcadeKart, kart::KartBounce>();
    // The template's wheels, driver and engine sound.
    registerKartPresentationTypes();
}

}  // namespace bv
