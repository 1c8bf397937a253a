#pragma once
// The match rules as the touch hint sees them, set by hand in tests.
#include "input/finger_show.h"
#include "platform/core/reflect.h"

namespace bvtest {

class FirstInputGateStub : public bv::Component, public bv::FirstInputGate {
    BV_COMPONENT(FirstInputGateStub)
    static void describe(bv::TypeBuilder<FirstInputGateStub>&) {}
    bool holds = true;    // false: a training scene
    bool waiting = true;  // the match waits for the first input
    bool holdsForFirstInput() const override { return holds; }
    bool waitingForFirstInput() const override { return waiting; }
};

}  // namespace bvtest
