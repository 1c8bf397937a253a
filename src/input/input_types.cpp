/*
 * Hands the input components to the type registry in one call, including BaseInput, which
 * KeyboardInput's description names as its parent.
 */
#include "input/input_types.h"

#include "input/finger_show.h"
#include "input/keyboard_input.h"
#include "input/on_screen_joystick.h"
#include "input/touch_input.h"

namespace bv {

void registerInputTypes() {
    registerTypes<kart::BaseInput, kart::KeyboardInput, kart::PlayerTouchInput, kart::LeftRightTouchInput,
                  kart::RunTouchInput, FingerShow, OnScreenJoystick>();
}

}  // namespace bv
