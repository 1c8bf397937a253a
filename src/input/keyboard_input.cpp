/*
 * Reads two named input axes afresh on each request and stores nothing, so asking several times
 * per frame changes no state.
 */
#include "input/keyboard_input.h"

#include "platform/core/engine.h"

namespace bv::kart {

void KeyboardInput::describe(TypeBuilder<KeyboardInput>& t) {
    t.inherits<BaseInput>().field("Horizontal", &KeyboardInput::Horizontal).field("Vertical", &KeyboardInput::Vertical);
}

InputVector KeyboardInput::GenerateInput() const {
    const Input& in = engine().input();
    return {in.getAxis(Horizontal), in.getAxis(Vertical)};
}

}  // namespace bv::kart
