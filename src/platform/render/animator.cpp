/*
 * Runs state machines of procedural clips that pose objects relative to their resting local
 * transforms. resolve() turns the authored, string-keyed lists into index tables; setters call it
 * first, so they work before loading, while getters read what is there. Each step takes at most
 * one transition, advances clip and fade, runs the clip-end event, then writes every target from
 * its rest pose and the state's offsets, blended with the previous state's during a fade. The
 * tables mirror the authored lists by index, so code that edits those lists must call reload()
 * before the next step.
 */
#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/effects.h"

namespace bv {
namespace {

// Stored in int fields that default to 0, so the first enumerator of each enum is what a default
// Param, Cond or Motion means.
enum Kind { KFloat, KInt, KBool, KTrigger };
enum Mode { MTrue, MFalse, MGreater, MLess, MEquals, MNotEquals, MTrigger };
enum Curve { CLinear, CPingPong, CSine, CEaseOut, CHold };

// Unrecognised names become float. Kind guards writing only: setters need a match, while getters
// and conditions read the value whatever its kind.
int kindFromName(const std::string& s) {
    if (s == "int" || s == "integer") return KInt;
    if (s == "bool") return KBool;
    if (s == "trigger") return KTrigger;
    return KFloat;
}
int modeFromName(const std::string& s) {
    if (s == "false") return MFalse;
    if (s == "greater") return MGreater;
    if (s == "less") return MLess;
    if (s == "equals") return MEquals;
    if (s == "notEquals") return MNotEquals;
    if (s == "trigger") return MTrigger;
    return MTrue;
}
int curveFromName(const std::string& s) {
    if (s == "pingpong") return CPingPong;
    if (s == "sine") return CSine;
    if (s == "easeout") return CEaseOut;
    if (s == "hold") return CHold;
    return CLinear;
}

// Maps clip time t in [0, 1] to a blend weight. At t = 0.25 ping-pong and sine give 0.5, ease-out
// 0.4375, linear 0.25. Ping-pong and sine are back at 0 for t = 1, so a looping clip wraps without
// a jump.
float curveAt(int curve, float t) {
    switch (curve) {
    case CPingPong: return t < 0.5f ? 2 * t : 2 - 2 * t;
    case CSine: return 0.5f - 0.5f * std::cos(2 * kPi * t);
    case CEaseOut: return 1 - (1 - t) * (1 - t);
    case CHold: return 1;
    default: return t;
    }
}

Vec3 mix(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

// currentState() returns a reference, so the no-state case needs a string that outlives the call.
const std::string& emptyName() {
    static const std::string s;
    return s;
}

}  // namespace

void AnimatorParameter::describe(StructBuilder<AnimatorParameter>& s) {
    s.field("name", &AnimatorParameter::name)
        .field("type", &AnimatorParameter::type)
        .field("defaultValue", &AnimatorParameter::defaultValue);
}

void AnimatorMotion::describe(StructBuilder<AnimatorMotion>& s) {
    s.field("target", &AnimatorMotion::target)
        .field("fromPosition", &AnimatorMotion::fromPosition)
        .field("toPosition", &AnimatorMotion::toPosition)
        .field("fromRotation", &AnimatorMotion::fromRotation)
        .field("toRotation", &AnimatorMotion::toRotation)
        .field("fromScale", &AnimatorMotion::fromScale)
        .field("toScale", &AnimatorMotion::toScale)
        .field("curve", &AnimatorMotion::curve)
        .field("parameter", &AnimatorMotion::parameter)
        .field("parameterMin", &AnimatorMotion::parameterMin)
        .field("parameterMax", &AnimatorMotion::parameterMax);
}

void AnimatorState::describe(StructBuilder<AnimatorState>& s) {
    s.field("name", &AnimatorState::name)
        .field("length", &AnimatorState::length)
        .field("loop", &AnimatorState::loop)
        .field("speed", &AnimatorState::speed)
        .field("motions", &AnimatorState::motions)
        .field("onClipEnd", &AnimatorState::onClipEnd);
}

void AnimatorCondition::describe(StructBuilder<AnimatorCondition>& s) {
    s.field("parameter", &AnimatorCondition::parameter)
        .field("mode", &AnimatorCondition::mode)
        .field("threshold", &AnimatorCondition::threshold);
}

void AnimatorTransition::describe(StructBuilder<AnimatorTransition>& s) {
    s.field("from", &AnimatorTransition::from)
        .field("to", &AnimatorTransition::to)
        .field("conditions", &AnimatorTransition::conditions)
        .field("hasExitTime", &AnimatorTransition::hasExitTime)
        .field("exitTime", &AnimatorTransition::exitTime)
        .field("duration", &AnimatorTransition::duration);
}

void Animator::describe(TypeBuilder<Animator>& t) {
    using StrOp = void (Animator::*)(const std::string&);
    t.presentation()
        .field("parameters", &Animator::parameters)
        .field("states", &Animator::states)
        .field("transitions", &Animator::transitions)
        .field("defaultState", &Animator::defaultState)
        .field("speed", &Animator::speed)
        .op("SetTrigger", static_cast<StrOp>(&Animator::setTrigger))
        .op("ResetTrigger", static_cast<StrOp>(&Animator::resetTrigger))
        .op("Play", static_cast<StrOp>(&Animator::play));
}

// 32-bit FNV-1a: xor, then multiply, with unsigned wrap-around. Reading bytes as unsigned keeps
// those above 127 from sign-extending. The int result may be negative, so a negative hash is no
// error value.
int Animator::stringToHash(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return int(h);
}

// Does nothing if a setter or play() has already resolved the tables, so values set before loading
// are not reset to defaults.
void Animator::onLoad() { resolve(); }

// Starts over: parameters return to their defaults, the start state is entered again and any fade
// is dropped.
void Animator::reload() {
    resolved_ = false;
    resolve();
}

// Parameters must be built before motions and transitions, because both look up their indices in
// params_.
void Animator::resolve() {
    if (resolved_) return;
    resolved_ = true;
    // Poses go back to rest before the targets are read again.
    for (const Target& t : targets_) {
        // On a reload the objects still hold their last animated pose; taking that as the new rest
        // would pile offsets on offsets.
        t.object->setLocalPosition(t.restPosition);
        t.object->setLocalRotation(t.restRotation);
        t.object->setLocalScale(t.restScale);
    }
    params_.clear();
    for (const AnimatorParameter& p : parameters)
        params_.push_back({stringToHash(p.name), kindFromName(p.type), p.defaultValue});
    targets_.clear();
    motions_.assign(states.size(), {});
    for (std::size_t s = 0; s < states.size(); ++s) {
        for (const AnimatorMotion& m : states[s].motions) {
            Motion r;
            r.curve = curveFromName(m.curve);
            // -1 means the clip's time drives the motion. An unknown parameter name gives -1 too,
            // so that motion falls back to its curve.
            r.param = m.parameter.empty() ? -1 : paramIndex(m.parameter);
            // An object moved by several motions or states shares one Target, so its rest pose is
            // read once and written once per step.
            if (m.target) {
                auto it = std::find_if(targets_.begin(), targets_.end(),
                                       [&](const Target& t) { return t.object == m.target; });
                if (it == targets_.end()) {
                    targets_.push_back({m.target, m.target->localPosition(), m.target->localScale(),
                                        m.target->localRotation()});
                    it = targets_.end() - 1;
                }
                r.target = int(it - targets_.begin());
            }
            // Pushed even without a target (index -1), because statePose() uses one index for this
            // list and for states[s].motions.
            motions_[s].push_back(r);
        }
    }
    conds_.clear();
    trans_.clear();
    for (const AnimatorTransition& t : transitions) {
        Trans r;
        // -1 means "any" but also a name stateIndex() did not find, so the check below looks at
        // the text again to tell them apart.
        r.from = (t.from.empty() || t.from == "any") ? -1 : stateIndex(t.from);
        r.to = stateIndex(t.to);
        if (r.to < 0 || (r.from < 0 && !(t.from.empty() || t.from == "any"))) {
            log::warn("Animator on '" + gameObject().path() + "': transition " + t.from + " -> " + t.to +
                      " names an unknown state");
            continue;
        }
        // All conditions share one flat array and each transition keeps its slice: two conditions,
        // then one, give (0, 2) and (2, 1).
        r.firstCond = int(conds_.size());
        for (const AnimatorCondition& c : t.conditions)
            conds_.push_back({paramIndex(c.parameter), modeFromName(c.mode), c.threshold});
        r.condCount = int(conds_.size()) - r.firstCond;
        // Without conditions nothing else would hold the transition back, so it waits for the exit
        // time even when hasExitTime is false.
        r.exitTime = t.hasExitTime || r.condCount == 0;
        r.exitAt = t.exitTime;
        r.duration = std::max(0.0f, t.duration);
        trans_.push_back(r);
    }
    // An unknown default falls back to the first state; -1 remains only when there are no states,
    // and step() then returns early.
    int start = defaultState.empty() ? (states.empty() ? -1 : 0) : stateIndex(defaultState);
    if (start < 0 && !states.empty()) start = 0;
    current_ = start;
    previous_ = -1;
    time_ = prevTime_ = 0;
    fadeLeft_ = fadeLength_ = 0;
}

int Animator::paramIndex(const std::string& name) const { return paramIndex(stringToHash(name)); }

// The first match wins, so a later parameter with the same name or hash cannot be reached.
int Animator::paramIndex(int hash) const {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].hash == hash) return int(i);
    return -1;
}

int Animator::stateIndex(const std::string& name) const {
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].name == name) return int(i);
    return -1;
}

void Animator::setFloat(const std::string& name, float v) { setFloat(stringToHash(name), v); }
void Animator::setBool(const std::string& name, bool v) { setBool(stringToHash(name), v); }
void Animator::setInteger(const std::string& name, int v) { setInteger(stringToHash(name), v); }
void Animator::setTrigger(const std::string& name) { setTrigger(stringToHash(name)); }
void Animator::resetTrigger(const std::string& name) {
    resolve();
    int i = paramIndex(name);
    if (i >= 0 && params_[std::size_t(i)].kind == KTrigger) params_[std::size_t(i)].value = 0;
}

void Animator::setFloat(int hash, float v) {
    resolve();
    int i = paramIndex(hash);
    if (i >= 0 && params_[std::size_t(i)].kind == KFloat) params_[std::size_t(i)].value = v;
}
void Animator::setBool(int hash, bool v) {
    resolve();
    int i = paramIndex(hash);
    if (i >= 0 && params_[std::size_t(i)].kind == KBool) params_[std::size_t(i)].value = v ? 1.0f : 0.0f;
}
// Floats hold whole numbers exactly up to 16777216, so "equals" compares reliably within that
// range.
void Animator::setInteger(int hash, int v) {
    resolve();
    int i = paramIndex(hash);
    if (i >= 0 && params_[std::size_t(i)].kind == KInt) params_[std::size_t(i)].value = float(v);
}
// Stays set across steps until a transition consumes it or resetTrigger() or reload() clears it;
// setting it twice before that counts once.
void Animator::setTrigger(int hash) {
    resolve();
    int i = paramIndex(hash);
    if (i >= 0 && params_[std::size_t(i)].kind == KTrigger) params_[std::size_t(i)].value = 1;
}

// Being const, the getters cannot resolve, so before the tables exist they return 0, as for an
// unknown parameter.
float Animator::getFloat(int hash) const {
    int i = paramIndex(hash);
    return i >= 0 ? params_[std::size_t(i)].value : 0.0f;
}
bool Animator::getBool(int hash) const { return getFloat(hash) != 0.0f; }
float Animator::getFloat(const std::string& name) const { return getFloat(stringToHash(name)); }
bool Animator::getBool(const std::string& name) const { return getBool(stringToHash(name)); }
int Animator::getInteger(const std::string& name) const { return int(std::lround(getFloat(name))); }
bool Animator::hasParameter(const std::string& name) const { return paramIndex(name) >= 0; }

const std::string& Animator::currentState() const {
    return current_ >= 0 && std::size_t(current_) < states.size() ? states[std::size_t(current_)].name : emptyName();
}

// The index check keeps an empty name from matching when there is no state.
bool Animator::isInState(const std::string& name) const { return current_ >= 0 && currentState() == name; }

// A clip without length counts as finished. A looping clip of length 2 gives 2.5 after 5 seconds,
// so exit times above 1 can count cycles; a one-shot clip stops at 1.
float Animator::normalizedTime() const {
    if (current_ < 0) return 0;
    const AnimatorState& s = states[std::size_t(current_)];
    if (s.length <= 0) return 1;
    float n = time_ / s.length;
    return s.loop ? n : std::min(n, 1.0f);
}

// Only switches the state; the pose is written by the next step. Playing the current state
// restarts its clip.
void Animator::play(const std::string& state) {
    resolve();
    int i = stateIndex(state);
    if (i >= 0) enter(i, 0);
}

// The outgoing clip is frozen at its present time. previous_ stays set after the fade, and
// applyPoses() ignores it once the blend weight reaches 1.
void Animator::enter(int state, float fade) {
    previous_ = current_;
    prevTime_ = time_;
    current_ = state;
    time_ = 0;
    fadeLength_ = fadeLeft_ = previous_ >= 0 ? fade : 0;
}

// An unknown parameter fails the whole transition, which also guarantees step() valid indices when
// it consumes triggers. No conditions means true.
bool Animator::conditionsHold(const Trans& t) const {
    for (int k = 0; k < t.condCount; ++k) {
        const Cond& c = conds_[std::size_t(t.firstCond + k)];
        if (c.param < 0) return false;
        float v = params_[std::size_t(c.param)].value;
        bool ok = false;
        switch (c.mode) {
        case MTrue: ok = v != 0; break;
        case MFalse: ok = v == 0; break;
        case MGreater: ok = v > c.threshold; break;
        case MLess: ok = v < c.threshold; break;
        case MEquals: ok = v == c.threshold; break;
        case MNotEquals: ok = v != c.threshold; break;
        case MTrigger: ok = v != 0; break;
        }
        if (!ok) return false;
    }
    return true;
}

void Animator::afterUpdate() { step(gameTime().deltaTime); }

void Animator::step(float dt) {
    resolve();
    if (current_ < 0) return;
    // One transition per step: "any state" ones and the current state's, in list order.
    for (const Trans& t : trans_) {
        if (t.from >= 0 && t.from != current_) continue;
        // Without this, an any-state transition whose condition stays true would restart its own
        // clip every step. A transition that names the same state on both sides is still allowed.
        if (t.from < 0 && t.to == current_) continue;
        if (t.exitTime && normalizedTime() < t.exitAt) continue;
        if (!conditionsHold(t)) continue;
        // Triggers are consumed only once everything holds, so one that is waiting for an exit
        // time or another condition is kept.
        for (int k = 0; k < t.condCount; ++k) {
            const Cond& c = conds_[std::size_t(t.firstCond + k)];
            if (c.mode == MTrigger) params_[std::size_t(c.param)].value = 0;
        }
        enter(t.to, t.duration);
        break;
    }
    const AnimatorState& s = states[std::size_t(current_)];
    float before = time_;
    time_ += std::max(0.0f, dt) * speed * s.speed;
    // Fades run in plain game seconds; neither speed factor stretches them.
    if (fadeLeft_ > 0) fadeLeft_ = std::max(0.0f, fadeLeft_ - std::max(0.0f, dt));
    // A loop ends on passing a multiple of its length: with length 1, going from 0.95 to 1.05
    // raises the floor from 0 to 1. A one-shot clip's time runs on past its length, so the test on
    // the earlier time stops it from firing again.
    if (s.length > 0 && !s.onClipEnd.empty()) {
        bool ended = s.loop ? std::floor(time_ / s.length) > std::floor(before / s.length)
                            : before < s.length && time_ >= s.length;
        // Comes before applyPoses(), so a handler that calls play() gets the new state posed in
        // this same step.
        if (ended) s.onClipEnd.invoke(object());
    }
    applyPoses();
}

// Combines all of the state's motions for one target: positions and Euler angles add, scales
// multiply. With no such motion the pose stays neutral, which puts the target back at rest.
Animator::Pose Animator::statePose(int state, float clipTime, int target) const {
    Pose p;
    if (state < 0) return p;
    const AnimatorState& s = states[std::size_t(state)];
    float t = 1;
    if (s.length > 0) {
        t = clipTime / s.length;
        t = s.loop ? t - std::floor(t) : std::min(t, 1.0f);
    }
    const auto& ms = motions_[std::size_t(state)];
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (ms[i].target != target) continue;
        const AnimatorMotion& m = s.motions[i];
        float w;
        if (ms[i].param >= 0) {
            float range = m.parameterMax - m.parameterMin;
            float v = params_[std::size_t(ms[i].param)].value;
            // With bounds -1 and 1, a value of 0.5 gives 0.75. Swapped bounds reverse the mapping,
            // and equal ones give 0 instead of dividing by zero.
            w = range != 0 ? std::clamp((v - m.parameterMin) / range, 0.0f, 1.0f) : 0.0f;
        } else {
            w = curveAt(ms[i].curve, t);
        }
        p.position += mix(m.fromPosition, m.toPosition, w);
        p.rotation += mix(m.fromRotation, m.toRotation, w);
        p.scale = scale(p.scale, mix(m.fromScale, m.toScale, w));
    }
    return p;
}

void Animator::applyPoses() {
    // Weight of the current state: a 0.2 s fade with 0.05 s left gives 0.75.
    float a = fadeLength_ > 0 ? 1.0f - fadeLeft_ / fadeLength_ : 1.0f;
    // Every target is written each step, so local transforms set on it by other code are
    // overwritten.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const Target& tg = targets_[i];
        Pose p = statePose(current_, time_, int(i));
        if (a < 1.0f && previous_ >= 0) {
            Pose q = statePose(previous_, prevTime_, int(i));
            p.position = mix(q.position, p.position, a);
            p.rotation = mix(q.rotation, p.rotation, a);
            p.scale = mix(q.scale, p.scale, a);
        }
        tg.object->setLocalPosition(tg.restPosition + p.position);
        // The offset is the right-hand factor, so it turns about the target's resting axes. A zero
        // offset keeps the rest rotation exactly.
        tg.object->setLocalRotation(p.rotation == Vec3{} ? tg.restRotation : tg.restRotation * Quat::euler(p.rotation));
        tg.object->setLocalScale(scale(tg.restScale, p.scale));
    }
}

}  // namespace bv
