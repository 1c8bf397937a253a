#pragma once
// Steering and acceleration from two named axes of the input service (keys, stick).
#include <string>

#include "input/input_source.h"

namespace bv::kart {

class KeyboardInput : public BaseInput {
    BV_COMPONENT(KeyboardInput)
    static void describe(TypeBuilder<KeyboardInput>& t);

    std::string Horizontal = "Horizontal";  // axis read for steering
    std::string Vertical = "Vertical";      // axis read for acceleration

    InputVector GenerateInput() const override;
};

}  // namespace bv::kart
