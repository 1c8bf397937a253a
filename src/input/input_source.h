#pragma once
// What a kart asks of the things that steer it.
#include "platform/core/math.h"
#include "platform/core/reflect.h"

namespace bv::kart {

// x: steering, -1 full left to +1 full right. y: acceleration intent, -1 to +1.
using InputVector = Vec2;

// Exact test, no tolerance: (0, 0) is the only vector that says nothing.
inline bool isActiveInput(InputVector v) { return v.x * v.x + v.y * v.y > 0.0f; }

// An input source. The kart may ask several times per frame, from the frame update and from
// every physics step; the answer must depend only on the source's own state.
class IInput {
public:
    virtual ~IInput() = default;
    virtual InputVector GenerateInput() const = 0;
};

// Every input component derives from this; the kart collects the ones on its object.
class BaseInput : public Component, public IInput {
    BV_COMPONENT(BaseInput)
    static void describe(TypeBuilder<BaseInput>&) {}
};

}  // namespace bv::kart
