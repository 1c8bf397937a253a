#pragma once

namespace bv {
// Registers the input sources (keyboard, touch steering, joystick) and the touch hint.
void registerInputTypes();
}  // namespace bv
