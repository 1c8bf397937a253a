#pragma once
// Effects and animation as components: particle bursts and streams, timelines that switch
// objects and set labels on cue, and animation state machines that pose child objects.
// All three simulate in game time (frozen at time scale 0) and work headless; particles are
// drawn only when a window exists. None of them allocates per frame once loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/reflect.h"

namespace bv {

// Particles ------------------------------------------------------------------------------

// A fountain of small coloured particles from its object's position, in a cone around the
// object's up axis. One cycle lasts `duration`; a looping effect starts the next at once.
class ParticleEffect : public Component {
    BV_COMPONENT(ParticleEffect)
    static void describe(TypeBuilder<ParticleEffect>& t);
    float duration = 1;       // seconds of emission per cycle
    bool looping = false;
    bool playOnAwake = true;  // plays whenever its object is switched on
    float emitRate = 20;      // particles per second while emitting
    int burst = 0;            // particles at the start of every cycle
    float lifetime = 1;       // seconds each particle lives
    float speed = 3;          // units per second at birth
    float spread = 25;        // degrees: half-angle of the emission cone around up; 180 for all round
    float gravity = 0;        // units/s² pulling particles down (negative floats them up)
    float drag = 0;           // 1/s; slows particles exponentially
    float size = 0.2f;        // units, at birth
    float endSize = -1;       // units at death; negative keeps `size`
    float radius = 0;         // units; particles start anywhere within this sphere
    std::vector<Color> colors{{1, 1, 1, 1}};
    bool colorOverLife = false;  // false: each particle takes the next colour in turn (confetti);
                                 // true: every particle runs through the colours as it ages
    bool fadeOut = true;         // alpha falls to 0 over the last third of a particle's life
    bool worldSpace = true;      // particles stay where they were born as the object moves
    bool cubes = false;          // tumbling little cubes instead of camera-facing squares
    int maxParticles = 256;      // pool size, fixed when the effect loads

    // Starts a new cycle from the beginning (particles already flying go on).
    void play();
    // Stops emitting; particles already flying finish their lives.
    void stop();
    // Stops and removes every particle at once.
    void clear();
    // From play() until emission has stopped and the last particle has died.
    bool isPlaying() const;
    bool isEmitting() const { return emitting_; }
    int aliveCount() const { return alive_; }
    void Play() { play(); }
    void Stop() { stop(); }

    struct Particle {
        Vec3 position;  // world units (or local, when !worldSpace)
        Vec3 velocity;  // units/s
        float age = 0;  // seconds
        float life = 1; // seconds
        float spin = 0; // degrees, for cubes
        std::uint32_t colorIndex = 0;
    };
    const std::vector<Particle>& particles() const { return pool_; }  // first aliveCount() are live
    // Colour and size of a live particle now.
    Color particleColor(const Particle& p) const;
    float particleSize(const Particle& p) const;
    // World position of a live particle.
    Vec3 particleWorldPosition(const Particle& p) const;

    ParticleEffect();
    void onLoad() override;
    void onEnable() override;
    void onDisable() override;
    void update() override;

private:
    void emit(int count);
    float random01();

    std::vector<Particle> pool_;
    int alive_ = 0;
    bool emitting_ = false;
    float cycleTime_ = 0;   // seconds into the current cycle
    float emitCarry_ = 0;   // fractional particles owed to the next frame
    std::uint32_t nextColor_ = 0;
    std::uint32_t rng_ = 0x9e3779b9u;
};

// Timelines -------------------------------------------------------------------------------

// One cue of a timeline: during [start, end) seconds `target` is switched on (when
// `activate`) and its Text label reads `text` (when not empty); `onEnter` runs as the
// playhead crosses `start`. A target with activating cues is off whenever none covers the
// playhead.
struct TimelineCue {
    BV_STRUCT(TimelineCue)
    static void describe(StructBuilder<TimelineCue>& s);
    float start = 0;  // seconds from the timeline's start
    float end = 1;    // seconds; end <= start makes an instant cue (text and onEnter only)
    GameObject* target = nullptr;
    bool activate = true;
    std::string text;
    Event onEnter;
};

// Plays a list of cues over `duration` seconds, e.g. a "3", "2", "1", "GO!" countdown on one
// label. Calls `onFinished` when it reaches the end (every time round when looping).
class TimelinePlayer : public Component {
    BV_COMPONENT(TimelinePlayer)
    static void describe(TypeBuilder<TimelinePlayer>& t);
    float duration = 1;       // seconds
    bool playOnAwake = false;  // plays from the start whenever its object is switched on
    bool loop = false;
    bool unscaledTime = false;  // runs on real time, so it goes on while the world is frozen
    float time = 0;           // seconds, the playhead
    bool playing = false;
    std::vector<TimelineCue> cues;
    Event onFinished;

    // From the start: playhead to 0, cues at 0 applied.
    void play();
    // Halts, playhead back to 0, and switches the targets of activating cues off.
    void stop();
    // Halts where it is; resume() goes on from there.
    void pause();
    void resume();
    // Moves the playhead without firing onEnter or onFinished, and applies the cues.
    void setTime(float seconds);
    void Play() { play(); }
    void Stop() { stop(); }

    void onLoad() override;
    void onEnable() override;
    void update() override;

private:
    void apply(float from, float to, bool fire);
};

// Animation ----------------------------------------------------------------------------------

// A named input of the state machine. `type` is "float", "int", "bool" or "trigger".
struct AnimatorParameter {
    BV_STRUCT(AnimatorParameter)
    static void describe(StructBuilder<AnimatorParameter>& s);
    std::string name;
    std::string type = "float";
    float defaultValue = 0;  // bools and triggers: non-zero is true
};

// A procedural clip track: poses `target` (a child object, usually) between two offsets from
// its resting local pose. The blend weight comes from the clip's time through `curve`, or,
// when `parameter` names a float parameter, from that parameter mapped from
// [parameterMin, parameterMax] onto [0, 1] (a steering lean, say).
struct AnimatorMotion {
    BV_STRUCT(AnimatorMotion)
    static void describe(StructBuilder<AnimatorMotion>& s);
    GameObject* target = nullptr;
    Vec3 fromPosition, toPosition;         // units, added to the resting local position
    Vec3 fromRotation, toRotation;         // Euler degrees, after the resting local rotation
    Vec3 fromScale{1, 1, 1}, toScale{1, 1, 1};  // multiplies the resting local scale
    // "linear" 0 to 1 over the clip; "pingpong" 0 to 1 and back; "sine" smooth 0 to 1 and
    // back; "easeout" fast then slow 0 to 1; "hold" stays at 1 ("to" pose).
    std::string curve = "linear";
    std::string parameter;
    float parameterMin = -1, parameterMax = 1;
};

struct AnimatorState {
    BV_STRUCT(AnimatorState)
    static void describe(StructBuilder<AnimatorState>& s);
    std::string name;
    float length = 1;  // seconds of the clip
    bool loop = true;
    float speed = 1;   // clip seconds per second of game time
    std::vector<AnimatorMotion> motions;
    Event onClipEnd;   // at every end of the clip (each cycle when looping)
};

// `mode`: "true", "false" (bool parameters), "greater", "less", "equals", "notEquals"
// (compared with `threshold`), "trigger" (a set trigger, consumed when the transition fires).
struct AnimatorCondition {
    BV_STRUCT(AnimatorCondition)
    static void describe(StructBuilder<AnimatorCondition>& s);
    std::string parameter;
    std::string mode = "true";
    float threshold = 0;
};

// From state `from` ("any" or empty: from every other state) to state `to` when every
// condition holds, and, with `hasExitTime` (or no conditions), once the clip has run
// `exitTime` of its length (normalised). The poses cross-fade over `duration` seconds.
struct AnimatorTransition {
    BV_STRUCT(AnimatorTransition)
    static void describe(StructBuilder<AnimatorTransition>& s);
    std::string from;
    std::string to;
    std::vector<AnimatorCondition> conditions;
    bool hasExitTime = false;
    float exitTime = 1;
    float duration = 0.1f;  // seconds
};

// A state machine of procedural clips. Parameters are set by name or by stringToHash(name);
// names are resolved to indices when the component loads. Transitions are checked and poses
// applied after all frame updates, so parameters set in this frame's updates count.
class Animator : public Component {
    BV_COMPONENT(Animator)
    static void describe(TypeBuilder<Animator>& t);
    std::vector<AnimatorParameter> parameters;
    std::vector<AnimatorState> states;
    std::vector<AnimatorTransition> transitions;
    std::string defaultState;  // empty: the first state
    float speed = 1;           // multiplies every clip's speed

    static int stringToHash(const std::string& name);
    // Unknown names and hashes, and a value of the wrong kind of parameter, are ignored.
    void setFloat(const std::string& name, float v);
    void setBool(const std::string& name, bool v);
    void setInteger(const std::string& name, int v);
    void setTrigger(const std::string& name);
    void resetTrigger(const std::string& name);
    void setFloat(int hash, float v);
    void setBool(int hash, bool v);
    void setInteger(int hash, int v);
    void setTrigger(int hash);
    float getFloat(const std::string& name) const;
    bool getBool(const std::string& name) const;
    int getInteger(const std::string& name) const;
    float getFloat(int hash) const;
    bool getBool(int hash) const;
    bool hasParameter(const std::string& name) const;

    // The current state's name (empty when there are no states).
    const std::string& currentState() const;
    bool isInState(const std::string& name) const;
    // Clip time over clip length; past 1 while a looping state keeps cycling.
    float normalizedTime() const;
    bool inTransition() const { return fadeLeft_ > 0; }
    // Jumps to a state at once, clip from the start. Unknown names are ignored.
    void play(const std::string& state);
    // Checks transitions, advances the clip and poses the targets by `dt` seconds
    // (afterUpdate calls it with the frame's game time).
    void step(float dt);
    // Re-reads the lists above after code changed them (the loader's values are read at load).
    void reload();

    void onLoad() override;
    void afterUpdate() override;

private:
    struct Param {
        int hash = 0;
        int kind = 0;  // 0 float, 1 int, 2 bool, 3 trigger
        float value = 0;
    };
    struct Cond {
        int param = -1;
        int mode = 0;
        float threshold = 0;
    };
    struct Trans {
        int from = -1;  // -1: any state
        int to = -1;
        int firstCond = 0, condCount = 0;
        bool exitTime = false;
        float exitAt = 1;
        float duration = 0;
    };
    struct Target {
        GameObject* object = nullptr;
        Vec3 restPosition, restScale{1, 1, 1};
        Quat restRotation;
    };
    struct Motion {
        int target = -1;
        int curve = 0;
        int param = -1;
    };
    struct Pose {
        Vec3 position, rotation, scale{1, 1, 1};
    };
    void resolve();
    int paramIndex(const std::string& name) const;
    int paramIndex(int hash) const;
    int stateIndex(const std::string& name) const;
    bool conditionsHold(const Trans& t) const;
    void enter(int state, float fade);
    Pose statePose(int state, float clipTime, int target) const;
    void applyPoses();

    std::vector<Param> params_;
    std::vector<Cond> conds_;
    std::vector<Trans> trans_;
    std::vector<Target> targets_;
    std::vector<std::vector<Motion>> motions_;  // per state, parallel to states[i].motions
    int current_ = -1;
    int previous_ = -1;
    float time_ = 0;      // clip seconds into the current state
    float prevTime_ = 0;  // clip seconds into the previous state, frozen during the fade
    float fadeLeft_ = 0, fadeLength_ = 0;
    bool resolved_ = false;
};

}  // namespace bv
