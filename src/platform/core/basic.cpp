/*
 * Small components driven by engine callbacks: some act on every frame update, others book timed
 * calls with the scene and act when these fire.
 */
#include "platform/core/basic.h"

#include "platform/core/engine.h"

namespace bv {

void Spinner::describe(TypeBuilder<Spinner>& t) {
    t.field("axis", &Spinner::axis).field("degreesPerSecond", &Spinner::degreesPerSecond);
}

// Scaling by deltaTime makes the turn independent of the frame rate: 90 degrees per second over
// 0.02 s is 1.8 degrees, and frozen game time gives none.
void Spinner::update() { gameObject().rotate(axis, degreesPerSecond * gameTime().deltaTime, Space::Self); }

void DelayedActivation::describe(TypeBuilder<DelayedActivation>& t) {
    t.field("target", &DelayedActivation::target)
        .field("delay", &DelayedActivation::delay)
        .field("active", &DelayedActivation::active);
}

void DelayedActivation::onStart() {
    scene().invoke(this, delay, [this] {
        if (target) target->setActive(active);
    });
}

void RandomHopper::describe(TypeBuilder<RandomHopper>& t) {
    // A hop schedules the next one `interval` seconds on: zero would be a loop without end.
    t.field("extent", &RandomHopper::extent).field("interval", &RandomHopper::interval, Above{0});
}

void RandomHopper::onEnable() {
    // Taken on the first enabling only. Taking it again after a hop would move the centre, and the
    // object would wander off.
    if (!haveOrigin_) {
        origin_ = gameObject().localPosition();
        haveOrigin_ = true;
    }
    scene().routine(this, interval, [this] { hop(); });
}

void RandomHopper::hop() {
    Random& r = engine().random();
    // The offset is added to the origin, not to the current position, so hops do not add up: an
    // extent of 5 keeps x within 5 of the start. The braces fix the drawing order as x, y, z.
    Vec3 d{r.range(-extent.x, extent.x), r.range(-extent.y, extent.y), r.range(-extent.z, extent.z)};
    gameObject().setLocalPosition(origin_ + d);
    ++hops;
    scene().routine(this, interval, [this] { hop(); });
}

void PrefsTicker::describe(TypeBuilder<PrefsTicker>& t) { t.field("key", &PrefsTicker::key); }

void PrefsTicker::update() {
    Store& s = engine().store();
    // A missing key counts from 0, so the first frame stores 1.
    s.setInt(key, s.getInt(key, 0) + 1);
}

void registerBasicTypes() { registerTypes<Spinner, DelayedActivation, RandomHopper, PrefsTicker>(); }

}  // namespace bv
