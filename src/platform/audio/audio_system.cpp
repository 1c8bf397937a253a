/*
 * Plays clips through a fixed pool of sources, on an OpenAL device when one opens and as a timed
 * simulation when none does. Callers load clips, create a source, play it, and call update() each
 * frame; handles carry a generation, so one kept past its source's release finds nothing. Each
 * slot keeps the wanted settings, and the apply functions copy them to the device. Between the two
 * sits a limiter: updateLimits() adds up the loudest output the playing sounds could reach in each
 * mixer group and turns a group down when that would pass its ceiling.
 */
#include "platform/audio/audio_system.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/audio/wav.h"

namespace bv::audio {
namespace {

// Pitch stays above zero because the simulated cursor moves by dt times pitch: at zero, a clip
// that does not loop would never end without a device.
constexpr float kMinPitch = 0.01f;
constexpr float kMaxPitch = 10.0f;
// Lets mixer parameters above 0 dB amplify; OpenAL clamps source gain to 1
// unless told otherwise, and its mixer tops out at +24 dB.
constexpr float kMaxDeviceGain = 16.0f;

// Anything not finite becomes 0, infinity included, so a broken volume is silent instead of full.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Run on every definition before it is used, so the rest of the code can count on finite values
// and on maxDistance >= minDistance. The minimum is settled first because the maximum is raised to
// it: 5 and 3 become 5 and 5.
void sanitize(SourceDef& d) {
    d.volume = clamp01(d.volume);
    d.pitch = std::isfinite(d.pitch) ? std::clamp(d.pitch, kMinPitch, kMaxPitch) : 1.0f;
    d.spatialBlend = clamp01(d.spatialBlend);
    // The negated comparison catches NaN as well as negative values; infinity needs the second
    // test.
    if (!(d.minDistance >= 0.0f) || !std::isfinite(d.minDistance)) d.minDistance = 1.0f;
    if (!std::isfinite(d.maxDistance)) d.maxDistance = 500.0f;
    d.maxDistance = std::max(d.maxDistance, d.minDistance);
}

std::string stemOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    // A dot in first place is part of the name and not an extension, so ".wav" stays ".wav" while
    // "ram_hit.wav" gives "ram_hit".
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

}  // namespace

Vec3 headRelativePosition(const Listener& listener, Vec3 worldPosition, float spatialBlend) {
    float b = clamp01(spatialBlend);
    if (b == 0.0f) return {};
    Vec3 f = listener.forward.normalized();
    if (f == Vec3{}) f = Vec3::forward();
    Vec3 r = cross(listener.up, f).normalized();  // y up, z forward: right = up × forward
    // The cross product is zero when up is zero or parallel to forward. World up replaces it
    // unless forward is itself close to vertical, where world back is the one that cannot be
    // parallel.
    if (r == Vec3{}) r = std::abs(f.y) < 0.9f ? cross(Vec3::up(), f).normalized() : cross(Vec3::back(), f).normalized();
    Vec3 u = cross(f, r);
    Vec3 d = worldPosition - listener.position;
    return Vec3{dot(d, r), dot(d, u), -dot(d, f)} * b;
}

AudioSystem::AudioSystem(AudioConfig config) : config_(std::move(config)) {
    // Sizes the per-group arrays first, so that later calls to updateLimits() and chainGain() find
    // an entry for each group.
    setMixer(Mixer::standard());
    if (config_.useDevice) device_.open(config_.deviceName, [this](std::string_view t) { warn(t); });

    const int n = std::max(config_.maxSources, 0);
    slots_.resize(static_cast<std::size_t>(n));
    freeSlots_.reserve(slots_.size());
    // Filled from the top down because createSource() takes from the back: slot 0 is handed out
    // first.
    for (int i = n - 1; i >= 0; --i) freeSlots_.push_back(static_cast<std::uint32_t>(i));
    // Index 0 stands for no clip. clip() answers null for it, and loadClip() starts its search at
    // 1.
    clips_.emplace_back();  // the empty clip

    // Without a device each alSource stays 0, which is what sends the rest of the code down the
    // simulated path.
    if (!device_.isOpen()) return;
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    // Clears an earlier error, so the check in the loop answers only for alGenSources.
    alGetError();
    for (Slot& s : slots_) {
        ALuint id = 0;
        alGenSources(1, &id);
        if (alGetError() != AL_NO_ERROR) {
            warn("the device gave only " + std::to_string(&s - slots_.data()) + " of " + std::to_string(n) +
                 " sources; sound is off");
            // All or nothing: the sources already made are given back and the device closed, so no
            // pool has some slots heard and others simulated.
            for (Slot& made : slots_)
                if (made.alSource) alDeleteSources(1, &made.alSource), made.alSource = 0;
            device_.close();
            return;
        }
        s.alSource = id;
        // Positions are sent relative to the listener, as headRelativePosition() works them out,
        // so a listener move means sending them again (setListener()).
        alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(id, AL_MAX_GAIN, kMaxDeviceGain);
        // With a factor of 1 the clamped inverse model comes down to minDistance / distance, the
        // formula distanceGain() repeats for the limiter.
        alSourcef(id, AL_ROLLOFF_FACTOR, 1.0f);
    }
}

AudioSystem::~AudioSystem() {
    if (device_.isOpen()) {
        // Sources go before buffers, since OpenAL does not delete a buffer that is still attached
        // to a source, and both go before the device that owns them closes.
        for (Slot& s : slots_) {
            if (!s.alSource) continue;
            alSourceStop(s.alSource);
            alSourcei(s.alSource, AL_BUFFER, 0);
            alDeleteSources(1, &s.alSource);
        }
        for (Clip& c : clips_)
            if (c.alBuffer) alDeleteBuffers(1, &c.alBuffer);
    }
    device_.close();
}

void AudioSystem::warn(std::string_view text) const {
    if (config_.warn)
        config_.warn(text);
    else
        warnToLog(text);
}

// ---- mixer ----

void AudioSystem::setMixer(Mixer mixer) {
    // Sounds keep their group by index and not by name: one in group 2 goes on in group 2 of the
    // new mixer.
    mixer_ = std::move(mixer);
    const auto n = static_cast<std::size_t>(mixer_.groupCount());
    limit_.assign(n, 1.0f);
    bound_.assign(n, 0.0f);
    chain_.assign(n, 1.0f);
    // A group that was not there keeps nothing of another mixer's limits.
    for (Slot& s : slots_)
        if (s.def.group >= mixer_.groupCount()) s.def.group = kNoGroup;
    // With no time passed, limits can drop to what the playing sounds need but cannot recover.
    updateLimits(0.0f);
    applyGains();
}

bool AudioSystem::setFloat(std::string_view parameter, float dB) {
    if (!mixer_.setFloat(parameter, dB)) return false;
    updateLimits(0.0f);
    applyGains();
    return true;
}

// ---- limits ----

float AudioSystem::distanceGain(const Slot& s) const {
    // Inverse distance, clamped, as the device reckons it (alDistanceModel in the constructor).
    // The device's position is the offset turned into the listener's frame and scaled by the
    // blend: its length is the offset's times the blend.
    const float ref = s.def.minDistance;
    // For example minDistance 2, an offset of 10 and blend 0.5: d is 5 and the gain 2 / 5 = 0.4.
    // The clamp below needs minDistance <= maxDistance, which sanitize() ensures.
    if (!(ref > 0.0f) || s.def.spatialBlend <= 0.0f) return 1.0f;
    const float d = (s.def.position - listener_.position).magnitude() * s.def.spatialBlend;
    return ref / std::clamp(d, ref, s.def.maxDistance);
}

float AudioSystem::peakBound(const Slot& s) const {
    if (!s.inUse || !s.simPlaying) return 0.0f;
    const Clip* c = clip(s.def.clip);
    return c ? c->info.peak * s.def.volume * s.reach : 0.0f;
}

// Asks whether a sound may get louder by `rise` under the present limits, and books the rise into
// bound_ if so, so that several rises between two updates count together. With fader 0.5 and limit
// 1, a rise of 0.4 adds 0.2: a group at 0.7 under a ceiling of 1 takes it and stands at 0.9.
bool AudioSystem::roomFor(const Slot& s, float rise) {
    const int n = mixer_.groupCount();
    if (s.def.group < 0 || s.def.group >= n) return true;
    // What the rise adds to the output of each group on the way up, after its fader and limit.
    float add = rise;
    for (GroupId g = s.def.group; g != kNoGroup; g = mixer_.groupParent(g)) {
        const auto i = static_cast<std::size_t>(g);
        add *= mixer_.faderGain(g) * limit_[i];
        const float ceiling = mixer_.groupCeiling(g);
        if (ceiling > 0.0f && bound_[i] + add > ceiling) return false;
    }
    // Booked in a second pass, once each group up to the root has agreed; a refusal halfway leaves
    // bound_ untouched.
    add = rise;
    for (GroupId g = s.def.group; g != kNoGroup; g = mixer_.groupParent(g)) {
        const auto i = static_cast<std::size_t>(g);
        add *= mixer_.faderGain(g) * limit_[i];
        bound_[i] += add;
    }
    return true;
}

// Works in three passes: sum the playing sounds into their groups, walk from children to parents
// setting limits, then walk from parents to children multiplying the gains into chain_. The last
// pass also relies on a parent having a lower index than its children.
void AudioSystem::updateLimits(float dt) {
    const int n = mixer_.groupCount();
    if (n == 0) return;
    std::fill(bound_.begin(), bound_.end(), 0.0f);
    for (const Slot& s : slots_)
        if (s.inUse && s.def.group >= 0 && s.def.group < n) bound_[static_cast<std::size_t>(s.def.group)] += peakBound(s);
    // A group's parent was made before it, so walking back adds each group's output into its
    // parent before the parent is worked out.
    const float rise = dt > 0.0f ? 1.0f - std::exp(-dt / kLimitRelease) : 0.0f;
    for (int g = n - 1; g >= 0; --g) {
        const auto i = static_cast<std::size_t>(g);
        const float in = bound_[i] * mixer_.faderGain(g);
        const float ceiling = mixer_.groupCeiling(g);
        // With a ceiling of 1 and an input of 2 the target is 0.5. A ceiling of 0 or less means no
        // limit.
        const float target = ceiling > 0.0f && in > ceiling ? ceiling / in : 1.0f;
        float& limit = limit_[i];
        // Down at once, up gradually: after kLimitRelease seconds a limit has come back about 63%
        // of the way, from 0.5 to about 0.82 when the target is 1.
        limit = target < limit ? target : limit + (target - limit) * rise;
        bound_[i] = in * limit;
        if (GroupId parent = mixer_.groupParent(g); parent != kNoGroup) bound_[static_cast<std::size_t>(parent)] += bound_[i];
    }
    for (int g = 0; g < n; ++g) {
        const auto i = static_cast<std::size_t>(g);
        const GroupId parent = mixer_.groupParent(g);
        chain_[i] = mixer_.faderGain(g) * limit_[i] * (parent == kNoGroup ? 1.0f : chain_[static_cast<std::size_t>(parent)]);
    }
}

float AudioSystem::chainGain(GroupId group) const {
    return group >= 0 && group < static_cast<GroupId>(chain_.size()) ? chain_[static_cast<std::size_t>(group)] : 1.0f;
}

float AudioSystem::groupLimit(GroupId group) const {
    return group >= 0 && group < static_cast<GroupId>(limit_.size()) ? limit_[static_cast<std::size_t>(group)] : 1.0f;
}

float AudioSystem::groupPeakBound(GroupId group) const {
    return group >= 0 && group < static_cast<GroupId>(bound_.size()) ? bound_[static_cast<std::size_t>(group)] : 0.0f;
}

bool AudioSystem::getFloat(std::string_view parameter, float& outDb) const { return mixer_.getFloat(parameter, outDb); }

std::vector<GroupId> AudioSystem::findMatchingGroups(std::string_view subPath) const {
    return mixer_.findMatchingGroups(subPath);
}

GroupId AudioSystem::findGroup(std::string_view subPath) const { return mixer_.findGroup(subPath); }

// ---- clips ----

ClipId AudioSystem::loadClip(const std::string& path) {
    // A path loaded before gives the same clip again. The text is compared as it stands, so two
    // spellings of one path are loaded twice.
    for (std::size_t i = 1; i < clips_.size(); ++i)
        if (clips_[i].info.path == path) return ClipId{static_cast<std::uint32_t>(i)};

    WavResult wav = readWavFile(path);
    if (!wav.ok()) {
        // A failure is not remembered here: asking again reads the file and warns again.
        warn(wav.error);
        return {};
    }
    Clip c;
    c.info.name = stemOf(path);
    c.info.path = path;
    c.info.channels = wav.data.channels;
    c.info.sampleRate = wav.data.sampleRate;
    c.info.frames = wav.data.frames();
    c.info.seconds = wav.data.seconds();
    int peak = 0;
    for (std::int16_t v : wav.data.samples) peak = std::max(peak, std::abs(int(v)));
    // A sample of -32768 would come out just above 1, hence the cap.
    c.info.peak = std::min(1.0f, float(peak) / 32767.0f);
    if (device_.isOpen()) {
        alGetError();
        alGenBuffers(1, &c.alBuffer);
        alBufferData(c.alBuffer, wav.data.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                     wav.data.samples.data(), static_cast<ALsizei>(wav.data.samples.size() * sizeof(std::int16_t)),
                     wav.data.sampleRate);
        if (alGetError() != AL_NO_ERROR) {
            if (c.alBuffer) alDeleteBuffers(1, &c.alBuffer);
            warn(path + ": the device refused the sample data");
            return {};
        }
    }
    clips_.push_back(std::move(c));
    return ClipId{static_cast<std::uint32_t>(clips_.size() - 1)};
}

const AudioSystem::Clip* AudioSystem::clip(ClipId id) const {
    return id.index > 0 && id.index < clips_.size() ? &clips_[id.index] : nullptr;
}

const ClipInfo* AudioSystem::clipInfo(ClipId id) const {
    const Clip* c = clip(id);
    return c ? &c->info : nullptr;
}

// ---- sources ----

AudioSystem::Slot* AudioSystem::slot(SourceId source) {
    // The generation tells apart successive users of one slot: a handle from before a release no
    // longer matches, so a late stop() or setVolume() cannot reach the sound that now has the
    // slot.
    if (source.index >= slots_.size()) return nullptr;
    Slot& s = slots_[source.index];
    return s.inUse && s.generation == source.generation ? &s : nullptr;
}

const AudioSystem::Slot* AudioSystem::slot(SourceId source) const {
    return const_cast<AudioSystem*>(this)->slot(source);
}

bool AudioSystem::isValid(SourceId source) const { return slot(source) != nullptr; }

const SourceDef* AudioSystem::settings(SourceId source) const {
    const Slot* s = slot(source);
    return s ? &s->def : nullptr;
}

SourceId AudioSystem::createSource(const SourceDef& def) {
    if (freeSlots_.empty()) {
        // Warned about once in the system's life, however often the pool fills up.
        if (!warnedPoolFull_)
            warn("all " + std::to_string(slots_.size()) + " sources are in use; further sounds are dropped");
        warnedPoolFull_ = true;
        return {};
    }
    const std::uint32_t index = freeSlots_.back();
    freeSlots_.pop_back();
    Slot& s = slots_[index];
    s.inUse = true;
    s.oneShot = false;
    // Until play() sets this the source counts for nothing in peakBound(), so a reach left from
    // the slot's last user does no harm.
    s.simPlaying = false;
    s.simCursor = 0.0f;
    s.def = def;
    sanitize(s.def);
    if (!clip(s.def.clip)) s.def.clip = {};
    if (s.def.group < 0 || s.def.group >= mixer_.groupCount()) s.def.group = kNoGroup;
    // Sends everything, because the device source still carries the settings of the slot's last
    // user.
    applyAll(s);
    return SourceId{index, s.generation};
}

void AudioSystem::release(Slot& s, std::uint32_t index) {
    if (s.alSource) {
        alSourceStop(s.alSource);
        alSourcei(s.alSource, AL_BUFFER, 0);
    }
    s.inUse = false;
    s.simPlaying = false;
    // Ends all handles to this slot. The count skips 0 when it wraps round.
    if (++s.generation == 0) s.generation = 1;
    freeSlots_.push_back(index);
}

void AudioSystem::destroySource(SourceId source) {
    if (Slot* s = slot(source)) release(*s, source.index);
}

// The slot is freed by advance() once the sound is no longer playing. With an empty clip play()
// does nothing, and the next advance() takes the slot back; a looping one holds it until stopped.
SourceId AudioSystem::playOneShot(const SourceDef& def) {
    SourceId id = createSource(def);
    if (Slot* s = slot(id)) {
        s->oneShot = true;
        play(id);
    }
    return id;
}

void AudioSystem::applyGain(Slot& s) {
    if (!s.alSource) return;
    const float gain = std::min(s.def.volume * chainGain(s.def.group), kMaxDeviceGain);
    // Every cut goes to the device, so what it holds is never above the limits; a rise waits
    // until it is worth a call (a limit moves a little with every engine's volume).
    if (gain == s.sentGain || (gain > s.sentGain && s.sentGain >= 0.0f && gain < s.sentGain * 1.001f)) return;
    // Updated only when a gain is really sent, so small rises are measured from the last sent
    // value and add up: from 0.5, 0.5004 waits and 0.5005 goes out.
    s.sentGain = gain;
    alSourcef(s.alSource, AL_GAIN, gain);
}

void AudioSystem::applyGains() {
    for (Slot& s : slots_)
        if (s.inUse) applyGain(s);
}

void AudioSystem::applyPosition(Slot& s) {
    if (!s.alSource) return;
    Vec3 p = headRelativePosition(listener_, s.def.position, s.def.spatialBlend);
    alSource3f(s.alSource, AL_POSITION, p.x, p.y, p.z);
}

void AudioSystem::applyAll(Slot& s) {
    if (s.alSource) {
        const Clip* c = clip(s.def.clip);
        // OpenAL refuses a new buffer on a source that is playing, so it is stopped first.
        alSourceStop(s.alSource);
        alSourcei(s.alSource, AL_BUFFER, c ? static_cast<ALint>(c->alBuffer) : 0);
        alSourcef(s.alSource, AL_PITCH, s.def.pitch);
        alSourcei(s.alSource, AL_LOOPING, s.def.loop ? AL_TRUE : AL_FALSE);
        alSourcef(s.alSource, AL_REFERENCE_DISTANCE, s.def.minDistance);
        alSourcef(s.alSource, AL_MAX_DISTANCE, s.def.maxDistance);
    }
    applyGain(s);
    applyPosition(s);
}

void AudioSystem::setClip(SourceId source, ClipId id) {
    Slot* s = slot(source);
    if (!s) return;
    s->def.clip = clip(id) ? id : ClipId{};
    // Changing the clip ends the sound; the new one is heard only after play().
    s->simPlaying = false;
    if (s->alSource) {
        const Clip* c = clip(s->def.clip);
        alSourceStop(s->alSource);
        alSourcei(s->alSource, AL_BUFFER, c ? static_cast<ALint>(c->alBuffer) : 0);
    }
}

void AudioSystem::setVolume(SourceId source, float volume) {
    if (Slot* s = slot(source)) {
        // Zero for a sound that is not playing, before and after, so its new volume is sent
        // without asking for room.
        const float before = peakBound(*s);
        s->def.volume = clamp01(volume);
        // A rise that its groups have room for is sent at once; one that would pass a ceiling
        // waits for update() to turn the group down first. A fall leaves the groups to come
        // back up in update().
        const float rise = peakBound(*s) - before;
        if (rise <= 0.0f || roomFor(*s, rise)) applyGain(*s);
    }
}

void AudioSystem::setPitch(SourceId source, float pitch) {
    if (Slot* s = slot(source)) {
        s->def.pitch = pitch;
        // A pitch of 0 becomes 0.01, and one that is not finite becomes 1.
        sanitize(s->def);
        if (s->alSource) alSourcef(s->alSource, AL_PITCH, s->def.pitch);
    }
}

void AudioSystem::setLoop(SourceId source, bool loop) {
    if (Slot* s = slot(source)) {
        s->def.loop = loop;
        if (s->alSource) alSourcei(s->alSource, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    }
}

void AudioSystem::setSpatialBlend(SourceId source, float blend) {
    if (Slot* s = slot(source)) {
        s->def.spatialBlend = clamp01(blend);
        applyPosition(*s);
    }
}

void AudioSystem::setMinDistance(SourceId source, float worldUnits) {
    if (Slot* s = slot(source)) {
        s->def.minDistance = worldUnits;
        sanitize(s->def);
        if (s->alSource) {
            alSourcef(s->alSource, AL_REFERENCE_DISTANCE, s->def.minDistance);
            // Sent too because sanitize() may have raised the maximum to the new minimum.
            alSourcef(s->alSource, AL_MAX_DISTANCE, s->def.maxDistance);
        }
    }
}

void AudioSystem::setMaxDistance(SourceId source, float worldUnits) {
    if (Slot* s = slot(source)) {
        s->def.maxDistance = worldUnits;
        sanitize(s->def);
        if (s->alSource) alSourcef(s->alSource, AL_MAX_DISTANCE, s->def.maxDistance);
    }
}

void AudioSystem::setPosition(SourceId source, Vec3 worldPosition) {
    if (Slot* s = slot(source)) {
        s->def.position = worldPosition;
        applyPosition(*s);
    }
}

void AudioSystem::setGroup(SourceId source, GroupId group) {
    if (Slot* s = slot(source)) {
        s->def.group = group >= 0 && group < mixer_.groupCount() ? group : kNoGroup;
        applyGain(*s);
    }
}

void AudioSystem::play(SourceId source) {
    Slot* s = slot(source);
    if (!s || !clip(s->def.clip)) return;
    // Set before updateLimits() below, which counts only slots marked as playing.
    s->simPlaying = true;
    s->simCursor = 0.0f;
    // Room is made before the sound starts.
    s->reach = distanceGain(*s);
    updateLimits(0.0f);
    applyGains();
    if (s->alSource) {
        alSourceStop(s->alSource);
        alSourcePlay(s->alSource);
    }
}

void AudioSystem::stop(SourceId source) {
    if (Slot* s = slot(source)) {
        s->simPlaying = false;
        if (s->alSource) alSourceStop(s->alSource);
    }
}

bool AudioSystem::isPlaying(SourceId source) const {
    const Slot* s = slot(source);
    if (!s) return false;
    // With a device its own state decides; simPlaying catches up with it only in advance().
    if (!s->alSource) return s->simPlaying;
    ALint state = AL_STOPPED;
    alGetSourcei(s->alSource, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

// Volume times the mixer's group gain, without limit_. outputGain() includes the limits and the
// device's cap, and deviceGain() reads back what the device holds, or -1 without one.
float AudioSystem::effectiveGain(SourceId source) const {
    const Slot* s = slot(source);
    return s ? s->def.volume * mixer_.groupGain(s->def.group) : 0.0f;
}

float AudioSystem::outputGain(SourceId source) const {
    const Slot* s = slot(source);
    return s ? std::min(s->def.volume * chainGain(s->def.group), kMaxDeviceGain) : 0.0f;
}

float AudioSystem::deviceGain(SourceId source) const {
    const Slot* s = slot(source);
    if (!s || !s->alSource) return -1.0f;
    ALfloat g = -1.0f;
    alGetSourcef(s->alSource, AL_GAIN, &g);
    return g;
}

void AudioSystem::setListener(const Listener& listener) {
    listener_ = listener;
    for (Slot& s : slots_)
        if (s.inUse && s.def.spatialBlend > 0.0f) applyPosition(s);
}

// Moves each sound on, frees finished one-shots and, when `shapeSound` is set, takes new distances
// and then recomputes limits and gains. Finished sounds are dropped before updateLimits() runs, so
// their share is free for the others in the same call.
void AudioSystem::advance(float dtSeconds, bool shapeSound) {
    const float dt = std::isfinite(dtSeconds) && dtSeconds > 0.0f ? dtSeconds : 0.0f;
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (!s.inUse) continue;
        if (s.simPlaying && s.alSource) {
            ALint state = AL_STOPPED;
            alGetSourcei(s.alSource, AL_SOURCE_STATE, &state);
            s.simPlaying = state == AL_PLAYING;
        } else if (s.simPlaying && !s.def.loop) {
            // Clip time, not real time: at pitch 2 a one-second clip ends after half a second. The
            // index below is a real clip, as play() refuses an empty one and setClip() clears
            // simPlaying.
            s.simCursor += dt * s.def.pitch;
            if (s.simCursor >= clips_[s.def.clip.index].info.seconds) s.simPlaying = false;
        }
        if (s.oneShot && !isPlaying(SourceId{i, s.generation})) release(s, i);
        else if (shapeSound && s.inUse && s.simPlaying) s.reach = distanceGain(s);
    }
    if (!shapeSound) return;
    updateLimits(dt);
    applyGains();
}

// Without a device nobody hears the gains, so distances and limits are left alone and only the
// playing times move on.
void AudioSystem::advanceUnheard(float dtSeconds) { advance(dtSeconds, hasDevice()); }

void AudioSystem::update(float dtSeconds) { advance(dtSeconds, true); }

}  // namespace bv::audio
