#pragma once
// What an agent sees: its vector observation and the sensors attached to it.
//
// An agent's observation is one flat row of floats: first the agent's own vector observation
// (BehaviorParameters::vectorObservationSize floats, filled by Agent::collectObservations),
// then every SensorComponent on the agent's object and below it, in component order
// (depth first, the object's own components before its children's). The total is checked
// against the policy model when the scene loads.
#include <cstddef>
#include <span>

#include "platform/core/math.h"
#include "platform/core/reflect.h"

namespace bv {

// Writes floats into a fixed slice of an agent's observation. Values past the slice are dropped
// (and reported once per agent); a slice not filled up is left at 0.
class VectorSensor {
public:
    VectorSensor() = default;
    explicit VectorSensor(std::span<float> slice) : data_(slice) {}

    void addObservation(float v) {
        if (count_ < data_.size()) data_[count_] = v;
        ++count_;
    }
    void addObservation(int v) { addObservation(float(v)); }
    void addObservation(bool v) { addObservation(v ? 1.0f : 0.0f); }
    void addObservation(Vec2 v) { addObservation(v.x); addObservation(v.y); }
    void addObservation(Vec3 v) { addObservation(v.x); addObservation(v.y); addObservation(v.z); }
    void addObservation(Quat q) { addObservation(q.x); addObservation(q.y); addObservation(q.z); addObservation(q.w); }
    void addObservations(std::span<const float> v) {
        for (float x : v) addObservation(x);
    }
    // `range` floats, 1 at `index` and 0 elsewhere (all 0 when index is outside 0..range-1).
    void addOneHot(int index, int range) {
        for (int i = 0; i < range; ++i) addObservation(i == index ? 1.0f : 0.0f);
    }

    std::size_t capacity() const { return data_.size(); }
    // Floats added so far, including any that did not fit.
    std::size_t added() const { return count_; }
    bool overflowed() const { return count_ > data_.size(); }
    std::span<const float> values() const { return data_; }

    // Zeroes the slice and starts writing at its beginning again.
    void reset() {
        for (float& v : data_) v = 0.0f;
        count_ = 0;
    }

private:
    std::span<float> data_;
    std::size_t count_ = 0;
};

// Base of the observation providers a scene attaches to an agent (a fan of rays, the kart's
// local velocity...). Derive from it in game code, give the type BV_COMPONENT and
// `t.inherits<SensorComponent>()`, and the agent picks it up.
class SensorComponent : public Component {
    BV_COMPONENT(SensorComponent)
    static void describe(TypeBuilder<SensorComponent>&) {}

    // Floats this sensor adds. Must depend on the sensor's fields only: it is read when the
    // scene loads to check the model's input width and must not change afterwards.
    virtual int observationSize() const = 0;
    // Writes at most observationSize() floats. Called at each decision of the agent and once
    // more when its episode ends; a switched-off sensor is not called and reads as zeros.
    virtual void writeObservations(VectorSensor& out) = 0;
};

}  // namespace bv
