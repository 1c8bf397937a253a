#pragma once
// General-purpose components a level designer can drop on any object.
#include "platform/core/reflect.h"

namespace bv {

// Turns its object about a local axis at a fixed rate (degrees per second of game time).
class Spinner : public Component {
    BV_COMPONENT(Spinner)
    static void describe(TypeBuilder<Spinner>& t);
    Vec3 axis{0, 1, 0};
    float degreesPerSecond = 90;
    void update() override;
};

// Switches `target` on or off `delay` seconds of game time after it starts.
class DelayedActivation : public Component {
    BV_COMPONENT(DelayedActivation)
    static void describe(TypeBuilder<DelayedActivation>& t);
    GameObject* target = nullptr;
    float delay = 1;
    bool active = true;
    void onStart() override;
};

// A timed routine: every `interval` seconds of game time, moves its object to a random
// point within `extent` of where it started, while the object is on.
class RandomHopper : public Component {
    BV_COMPONENT(RandomHopper)
    static void describe(TypeBuilder<RandomHopper>& t);
    Vec3 extent{5, 0, 5};
    float interval = 0.5f;
    int hops = 0;
    void onEnable() override;

private:
    void hop();
    Vec3 origin_;
    bool haveOrigin_ = false;
};

// QA: counts frames into a store key, carrying on from the stored value. Crash tests watch
// the key to check that the store never goes back.
class PrefsTicker : public Component {
    BV_COMPONENT(PrefsTicker)
    static void describe(TypeBuilder<PrefsTicker>& t);
    std::string key = "ticks";
    void update() override;
};

void registerBasicTypes();

}  // namespace bv
