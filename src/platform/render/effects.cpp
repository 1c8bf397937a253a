/*
 * Simulates particle effects and plays timelines of cues, both advanced by their per-frame update.
 * An effect keeps its live particles packed at the front of a preallocated pool: play() and
 * update() call emit(), which appends, and a dead particle is overwritten by the last live one. A
 * timeline moves its playhead and hands the stretch covered to apply(), which sets labels,
 * switches targets and fires onEnter for the starts crossed. Both start on being enabled when
 * playOnAwake is set.
 */
#include "platform/render/effects.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/ui.h"

namespace bv {

// ParticleEffect ---------------------------------------------------------------------------

void ParticleEffect::describe(TypeBuilder<ParticleEffect>& t) {
    t.presentation()
        .field("duration", &ParticleEffect::duration)
        .field("looping", &ParticleEffect::looping)
        .field("playOnAwake", &ParticleEffect::playOnAwake)
        .field("emitRate", &ParticleEffect::emitRate)
        .field("burst", &ParticleEffect::burst)
        .field("lifetime", &ParticleEffect::lifetime)
        .field("speed", &ParticleEffect::speed)
        .field("spread", &ParticleEffect::spread)
        .field("gravity", &ParticleEffect::gravity)
        .field("drag", &ParticleEffect::drag)
        .field("size", &ParticleEffect::size)
        .field("endSize", &ParticleEffect::endSize)
        .field("radius", &ParticleEffect::radius)
        .field("colors", &ParticleEffect::colors)
        .field("colorOverLife", &ParticleEffect::colorOverLife)
        .field("fadeOut", &ParticleEffect::fadeOut)
        .field("worldSpace", &ParticleEffect::worldSpace)
        .field("cubes", &ParticleEffect::cubes)
        .field("maxParticles", &ParticleEffect::maxParticles)
        .op("Play", &ParticleEffect::play)
        .op("Stop", &ParticleEffect::stop)
        .op("Clear", &ParticleEffect::clear);
}

// The pool is made with the component, as the scene is read, so that an effect switched on for
// the first time in play (a wheel's rainbow, say) allocates nothing: onLoad only trims it to
// maxParticles, and grows it only past the default size.
ParticleEffect::ParticleEffect() { pool_.resize(std::size_t(maxParticles)); }

void ParticleEffect::onLoad() {
    pool_.resize(std::size_t(std::max(1, maxParticles)));
    // Each effect its own stream, so effects never disturb the game's random sequence.
    rng_ = 0x9e3779b9u ^ (std::uint32_t(gameObject().id()) * 2654435761u);
    // Zero is a fixed point of xorshift: the generator would return 0 for ever.
    if (rng_ == 0) rng_ = 1;
}

void ParticleEffect::onEnable() {
    if (playOnAwake) play();
}

// The effect comes back empty and emits again only through playOnAwake or another play().
void ParticleEffect::onDisable() { clear(); }

float ParticleEffect::random01() {
    // xorshift32
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    // The top 24 bits fit a float exactly, so the result lies in [0, 1) and cannot round up to 1.
    return float(rng_ >> 8) * (1.0f / 16777216.0f);
}

// On an effect that is already emitting this restarts the cycle and fires the burst again.
// nextColor_ is not reset, so the colour sequence carries on.
void ParticleEffect::play() {
    pool_.resize(std::size_t(std::max(1, maxParticles)));  // played before its load pass
    emitting_ = true;
    cycleTime_ = 0;
    emitCarry_ = 0;
    emit(burst);
}

void ParticleEffect::stop() { emitting_ = false; }

void ParticleEffect::clear() {
    emitting_ = false;
    alive_ = 0;
}

bool ParticleEffect::isPlaying() const { return emitting_ || alive_ > 0; }

// When the pool is full the excess is dropped, not owed. Slots are reused, so every field of
// Particle must be set here.
void ParticleEffect::emit(int count) {
    if (count <= 0 || !object()) return;
    const GameObject& o = gameObject();
    // Local particles start at zero, unrotated; particleWorldPosition() applies the object's
    // transform later, and doing so here too would count it twice.
    Vec3 origin = worldSpace ? o.position() : Vec3{};
    Quat rot = worldSpace ? o.rotation() : Quat::identity();
    // A cosine drawn evenly from [cosSpread, 1] covers the cap evenly by area, where an evenly
    // drawn angle would crowd the axis. A spread of 180 gives -1, the full sphere.
    float cosSpread = std::cos(std::clamp(spread, 0.0f, 180.0f) * kDeg2Rad);
    for (int n = 0; n < count && alive_ < int(pool_.size()); ++n) {
        Particle& p = pool_[std::size_t(alive_++)];
        // Uniform over the spherical cap around up.
        float cosT = 1.0f - random01() * (1.0f - cosSpread);
        float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
        float phi = random01() * 2.0f * kPi;
        Vec3 dir{sinT * std::cos(phi), cosT, sinT * std::sin(phi)};
        float sp = speed * (0.75f + 0.5f * random01());
        p.velocity = rot * dir * sp;
        p.position = origin;
        if (radius > 0) {
            Vec3 r{random01() * 2 - 1, random01() * 2 - 1, random01() * 2 - 1};
            p.position += rot * (r * radius);
        }
        p.age = 0;
        // Between 0.8 and 1.2 times the lifetime; the floor keeps age / life valid when lifetime
        // is 0.
        p.life = std::max(0.01f, lifetime * (0.8f + 0.4f * random01()));
        p.spin = random01() * 360.0f;
        p.colorIndex = nextColor_++;
    }
}

void ParticleEffect::update() {
    float dt = gameTime().deltaTime;
    if (dt <= 0) return;
    // Age and move; the dead swap with the last live one.
    float damp = drag > 0 ? std::exp(-drag * dt) : 1.0f;
    Vec3 fall = Vec3::down() * (gravity * dt);
    for (int i = 0; i < alive_;) {
        Particle& p = pool_[std::size_t(i)];
        p.age += dt;
        if (p.age >= p.life) {
            // i stays put because the particle moved into this slot has not been aged yet.
            p = pool_[std::size_t(--alive_)];
            continue;
        }
        p.velocity = (p.velocity + fall) * damp;
        p.position += p.velocity * dt;
        p.spin += 240.0f * dt;
        ++i;
    }
    // Emission follows the ageing loop, so new particles end their first frame at age 0.
    if (!emitting_) return;
    float d = std::max(0.001f, duration);
    float before = cycleTime_;
    cycleTime_ += dt;
    // Only the part of the frame inside the cycle emits. At 20 per second, 0.016 s frames add 0.32
    // each: three reach 0.96 and emit nothing, the fourth reaches 1.28, emits one and carries
    // 0.28.
    float emitEnd = std::min(cycleTime_, d);
    emitCarry_ += std::max(0.0f, emitEnd - before) * std::max(0.0f, emitRate);
    int n = int(emitCarry_);
    emitCarry_ -= float(n);
    emit(n);
    if (cycleTime_ >= d) {
        if (looping) {
            // The overshoot belongs to the next cycle: with duration 1, a time of 1.05 wraps to
            // 0.05, and at 20 per second that one particle is owed to the next frame.
            cycleTime_ = std::fmod(cycleTime_, d);
            emitCarry_ += cycleTime_ * std::max(0.0f, emitRate);
            emit(burst);
        } else {
            emitting_ = false;
        }
    }
}

Color ParticleEffect::particleColor(const Particle& p) const {
    float t = std::clamp(p.age / p.life, 0.0f, 1.0f);
    Color c{1, 1, 1, 1};
    std::size_t n = colors.size();
    if (n == 1) {
        c = colors[0];
    } else if (n > 1) {
        if (colorOverLife) {
            float f = t * float(n - 1);
            // The cap keeps i + 1 valid at t = 1. Three colours at t = 0.75 give f = 1.5, halfway
            // from the second to the third.
            std::size_t i = std::min(n - 2, std::size_t(f));
            float u = f - float(i);
            const Color &a = colors[i], &b = colors[i + 1];
            c = {a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u};
        } else {
            c = colors[p.colorIndex % n];
        }
    }
    // Alpha is untouched until t = 2/3; at t = 0.9 it is down to 0.3 of the colour's own alpha.
    if (fadeOut) c.a *= std::clamp((1.0f - t) * 3.0f, 0.0f, 1.0f);
    return c;
}

// An endSize of 0 is a real target: from 0.2 it gives 0.1 at half life.
float ParticleEffect::particleSize(const Particle& p) const {
    if (endSize < 0) return size;
    float t = std::clamp(p.age / p.life, 0.0f, 1.0f);
    return size + (endSize - size) * t;
}

Vec3 ParticleEffect::particleWorldPosition(const Particle& p) const {
    return worldSpace ? p.position : gameObject().transformPoint(p.position);
}

// TimelinePlayer -----------------------------------------------------------------------------

void TimelineCue::describe(StructBuilder<TimelineCue>& s) {
    s.field("start", &TimelineCue::start)
        .field("end", &TimelineCue::end)
        .field("target", &TimelineCue::target)
        .field("activate", &TimelineCue::activate)
        .field("text", &TimelineCue::text)
        .field("onEnter", &TimelineCue::onEnter);
}

void TimelinePlayer::describe(TypeBuilder<TimelinePlayer>& t) {
    t.field("duration", &TimelinePlayer::duration)
        .field("playOnAwake", &TimelinePlayer::playOnAwake)
        .field("loop", &TimelinePlayer::loop)
        .field("unscaledTime", &TimelinePlayer::unscaledTime)
        .field("time", &TimelinePlayer::time)
        .field("playing", &TimelinePlayer::playing)
        .field("cues", &TimelinePlayer::cues)
        .field("onFinished", &TimelinePlayer::onFinished)
        .op("Play", &TimelinePlayer::play)
        .op("Stop", &TimelinePlayer::stop)
        .op("Pause", &TimelinePlayer::pause)
        .op("Resume", &TimelinePlayer::resume)
        .op("SetTime", &TimelinePlayer::setTime);
}

void TimelinePlayer::onLoad() {}

void TimelinePlayer::onEnable() {
    if (playOnAwake) play();
}

// From -1 a cue at 0 counts as crossed; from 0 it would not. playing is set first, so an onEnter
// handler that calls stop() or pause() is not overruled.
void TimelinePlayer::play() {
    time = 0;
    playing = true;
    apply(-1.0f, 0.0f, true);
}

// Label texts stay as they are, and so do targets that have only instant or non-activating cues.
void TimelinePlayer::stop() {
    playing = false;
    time = 0;
    for (auto& c : cues)
        if (c.activate && c.end > c.start && c.target && c.target->activeSelf()) c.target->setActive(false);
}

void TimelinePlayer::pause() { playing = false; }
void TimelinePlayer::resume() { playing = true; }

// With from equal to to no start is crossed, so instant cues do not set their text either. Whether
// it is playing does not change.
void TimelinePlayer::setTime(float seconds) {
    time = std::clamp(seconds, 0.0f, std::max(0.0f, duration));
    apply(time, time, false);
}

// Applies the cues at playhead `to`; with `fire`, runs the onEnter of cues whose start lies
// in (from, to].
void TimelinePlayer::apply(float from, float to, bool fire) {
    for (std::size_t i = 0; i < cues.size(); ++i) {
        TimelineCue& c = cues[i];
        bool ranged = c.end > c.start;
        bool crossed = from < c.start && c.start <= to;
        // The end is exclusive, so of cues [0, 1) and [1, 2) only the second covers 1.0.
        bool inside = ranged && c.start <= to && to < c.end;
        if (c.target && !c.text.empty() && (inside || (!ranged && crossed))) {
            if (auto* label = c.target->getComponent<Text>(); label && label->text != c.text) label->text = c.text;
        }
        if (c.target && c.activate && ranged) {
            // The first activating cue of a target decides for all of its cues.
            bool first = true;
            for (std::size_t k = 0; k < i && first; ++k)
                if (cues[k].target == c.target && cues[k].activate && cues[k].end > cues[k].start) first = false;
            if (first) {
                // Cues judged one by one would undo each other: with "3" over [0, 1) and "2" over
                // [1, 2) on one label, the second would hide it at 0.5. No earlier cue qualifies,
                // so the search starts at i.
                bool on = false;
                for (std::size_t k = i; k < cues.size() && !on; ++k) {
                    const TimelineCue& o = cues[k];
                    on = o.target == c.target && o.activate && o.end > o.start && o.start <= to && to < o.end;
                }
                if (c.target->activeSelf() != on) c.target->setActive(on);
            }
        }
        // Comes last, so the handler finds this cue's label and target already set.
        if (fire && crossed && !c.onEnter.empty()) c.onEnter.invoke(object());
    }
}

void TimelinePlayer::update() {
    if (!playing) return;
    const Time& t = gameTime();
    float dt = unscaledTime ? t.unscaledDeltaTime : t.deltaTime;
    if (dt <= 0) return;
    float d = std::max(0.0f, duration);
    float before = time;
    time += dt;
    if (time < d) {
        apply(before, time, true);
        return;
    }
    if (loop && d > 0) {
        // Completes the round first, so cues starting in its last stretch fire before onFinished.
        apply(before, d, true);
        onFinished.invoke(object());
        if (!playing) return;  // a handler stopped it
        // With duration 4, a time of 4.1 wraps to 0.1, and applying from -1 fires the cues at 0
        // again.
        time = std::fmod(time - d, d);
        apply(-1.0f, time, true);
        return;
    }
    // A looping timeline of zero duration ends here too, since fmod by zero has no usable result.
    time = d;
    apply(before, d, true);
    // Cleared before the event, so a handler that calls play() leaves the timeline running.
    playing = false;
    onFinished.invoke(object());
}

}  // namespace bv
