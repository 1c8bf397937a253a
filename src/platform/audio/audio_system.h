#pragma once
// The audio service: clips, a fixed pool of sources, the listener and the
// mixer, on one OpenAL device. When no device opens it runs silent: every
// call still works and keeps its state, playback is simulated by update(),
// and one warning was given.
//
// Units: volumes are linear 0..1, mixer parameters decibels, time seconds,
// positions and distances world units (y up, z forward, x right).
//
//   bv::audio::AudioSystem audio;
//   ClipId hit = audio.loadClip("assets/sounds/ram_hit.wav");
//   SourceDef def;
//   def.clip = hit;
//   def.group = audio.findGroup("Collision");
//   audio.playOneShot(def);
//   audio.setFloat("MasterVolume", -6.0f);
//   ... each frame: audio.setListener(...); audio.update(dt);
//
// Spatial blend b is done by moving the source towards the listener: the
// device gets a listener-relative source at (position in the listener's
// frame) × b. So b = 0 plays at the listener's head (centred, no distance
// attenuation), b = 1 is fully positional, and values between pull the
// sound in, which narrows its panning and weakens its distance attenuation.
// Only mono clips are panned; stereo clips play as they are.
// Distance attenuation is inverse-distance clamped: full volume up to
// minDistance, then minDistance / distance, flat beyond maxDistance.
//
// Limits. A mixer group with a ceiling (mixer.h) is kept under it: the
// loudest its playing sounds could add up to, each clip's own peak sample
// level times its volume, its distance attenuation and the gains of the
// groups on its way up, never passes the ceiling. When it would, the group
// is turned down at once, in the call that starts a sound or raises a volume
// (a new place counts from the next update()); it comes back up over about
// kLimitRelease seconds once there is room. The sum is what the output would
// reach if every peak met every other, so the real output stays under it as
// long as the device's panning and resampling add no gain.
//
// Main thread only. Only one AudioSystem with a device at a time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/device.h"
#include "platform/audio/mixer.h"
#include "platform/core/math.h"

namespace bv::audio {

// A loaded clip. The default (index 0) is the empty clip: sources holding it
// stay quiet.
struct ClipId {
    std::uint32_t index = 0;
    bool valid() const { return index != 0; }
    bool operator==(const ClipId&) const = default;
};

// A source in the pool. Handles go stale when their source is destroyed or
// its one-shot ends; calls on a stale or default handle do nothing and
// getters return defaults.
struct SourceId {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;  // 0: never valid
    bool operator==(const SourceId&) const = default;
};

struct ClipInfo {
    std::string name;  // file name without folder and extension, e.g. "ram_hit"
    std::string path;  // as given to loadClip
    int channels = 0;
    int sampleRate = 0;  // frames per second
    int frames = 0;
    float seconds = 0.0f;  // length at pitch 1
    float peak = 0.0f;     // largest |sample|, 1 is full scale
};

// Seconds in which a limited group comes most of the way back up (a time constant).
constexpr float kLimitRelease = 0.3f;

// Everything a source is; what createSource takes and settings() returns.
struct SourceDef {
    ClipId clip;
    GroupId group = kNoGroup;  // kNoGroup: straight to the output, no mixer
    float volume = 1.0f;       // linear, clamped to 0..1
    float pitch = 1.0f;        // playback speed factor, clamped to 0.01..10
    bool loop = false;
    float spatialBlend = 0.0f;  // 0 = 2D, 1 = fully positional; clamped to 0..1
    float minDistance = 1.0f;   // world units; full volume closer than this
    float maxDistance = 500.0f;  // world units; no further attenuation beyond
    Vec3 position;              // world units
};

struct Listener {
    Vec3 position;
    Vec3 forward = Vec3::forward();
    Vec3 up = Vec3::up();
};

struct AudioConfig {
    bool useDevice = true;   // false: silent without a warning (headless runs)
    std::string deviceName;  // empty: the system default
    int maxSources = 32;     // pool size, fixed for the system's life
    WarnFn warn;             // empty: warnToLog
};

// Where the device places a source: the offset from the listener expressed
// in the listener's frame on OpenAL axes (x right, y up, -z ahead), scaled by
// the spatial blend (clamped to 0..1).
Vec3 headRelativePosition(const Listener& listener, Vec3 worldPosition, float spatialBlend);

class AudioSystem {
public:
    explicit AudioSystem(AudioConfig config = {});
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool hasDevice() const { return device_.isOpen(); }
    const std::string& deviceName() const { return device_.name(); }

    // Mixer. Starts as Mixer::standard(). Changes reach every source at once.
    const Mixer& mixer() const { return mixer_; }
    void setMixer(Mixer mixer);
    bool setFloat(std::string_view parameter, float dB);
    bool getFloat(std::string_view parameter, float& outDb) const;
    std::vector<GroupId> findMatchingGroups(std::string_view subPath) const;
    GroupId findGroup(std::string_view subPath) const;

    // Loads a 16-bit PCM WAV (mono or stereo). The same path loads once and
    // returns the same clip. A missing or malformed file gives the empty clip
    // and one warning naming the file.
    ClipId loadClip(const std::string& path);
    // nullptr for the empty clip.
    const ClipInfo* clipInfo(ClipId clip) const;

    // Takes a source from the pool; the default handle when all are in use
    // (warned once). The source does not play until play().
    SourceId createSource(const SourceDef& def = {});
    // Stops the source and returns it to the pool.
    void destroySource(SourceId source);
    // Creates and plays a source that goes back to the pool by itself in
    // the first update() after it stops. The handle is valid until then.
    SourceId playOneShot(const SourceDef& def);
    bool isValid(SourceId source) const;
    // The source's current settings (clamped); nullptr for a stale handle.
    const SourceDef* settings(SourceId source) const;

    void setClip(SourceId source, ClipId clip);  // stops the source
    void setVolume(SourceId source, float volume);
    void setPitch(SourceId source, float pitch);
    void setLoop(SourceId source, bool loop);
    void setSpatialBlend(SourceId source, float blend);
    void setMinDistance(SourceId source, float worldUnits);
    void setMaxDistance(SourceId source, float worldUnits);
    void setPosition(SourceId source, Vec3 worldPosition);
    void setGroup(SourceId source, GroupId group);

    // Plays from the start (restarts if playing). No effect without a clip.
    void play(SourceId source);
    void stop(SourceId source);
    bool isPlaying(SourceId source) const;

    // Volume × the gain of its group chain, before the limits.
    float effectiveGain(SourceId source) const;
    // effectiveGain with the limits of its groups: what the device is given.
    float outputGain(SourceId source) const;
    // The gain the device really holds for the source; -1 without a device.
    // For tests and diagnostics.
    float deviceGain(SourceId source) const;
    // The share of its level a group's limit lets through now: 1 while it is
    // under its ceiling (and for groups without one or invalid ids).
    float groupLimit(GroupId group) const;
    // The loudest the group's output could be now (after its own limit), as
    // the limits reckon it; 0 for an invalid group.
    float groupPeakBound(GroupId group) const;

    void setListener(const Listener& listener);
    const Listener& listener() const { return listener_; }

    // Once per frame. Advances simulated playback when silent and returns
    // ended one-shots to the pool. Never allocates.
    void update(float dtSeconds);
    // update() for a run nobody hears (no device, nothing presented): playback and the
    // one-shots' ends only, without the distances, limits and gains that shape the sound.
    void advanceUnheard(float dtSeconds);

    int freeSourceCount() const { return static_cast<int>(freeSlots_.size()); }

private:
    struct Slot {
        SourceDef def;
        std::uint32_t generation = 1;
        bool inUse = false;
        bool oneShot = false;
        // Playing: the truth when silent; with a device, what the limits count, from play()
        // until the update() that finds the device done with it.
        bool simPlaying = false;
        float simCursor = 0.0f;  // seconds into the clip, when silent
        float sentGain = -1.0f;  // the AL_GAIN last given to the device
        float reach = 1.0f;      // its distance attenuation, as of its play() or the last update()
        unsigned alSource = 0;
    };
    struct Clip {
        ClipInfo info;
        unsigned alBuffer = 0;
    };

    Slot* slot(SourceId source);
    const Slot* slot(SourceId source) const;
    const Clip* clip(ClipId id) const;
    void release(Slot& s, std::uint32_t index);
    // Playback and the one-shots' ends; with shapeSound also distances, limits and gains.
    void advance(float dtSeconds, bool shapeSound);
    void applyAll(Slot& s);
    void applyGain(Slot& s);
    void applyGains();
    float distanceGain(const Slot& s) const;
    // The loudest the slot's sound could be at the output before its groups: the clip's
    // peak × volume × distance attenuation; 0 while it does not play.
    float peakBound(const Slot& s) const;
    // Whether the groups above the slot have room under their ceilings for its sound to be
    // `rise` louder (as peakBound counts); if so, the groups' bounds take it.
    bool roomFor(const Slot& s, float rise);
    // Works the limits out again from what plays now; `dt` seconds of release (0: only
    // turns groups down).
    void updateLimits(float dt);
    float chainGain(GroupId group) const;
    void applyPosition(Slot& s);
    void warn(std::string_view text) const;

    AudioConfig config_;
    AudioDevice device_;
    Mixer mixer_;
    Listener listener_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<Clip> clips_;  // [0] is the empty clip
    // Per mixer group: its limit now, the loudest its output could be, and the gain from
    // it to the output with every fader and limit on the way.
    std::vector<float> limit_;
    std::vector<float> bound_;
    std::vector<float> chain_;
    bool warnedPoolFull_ = false;
};

}  // namespace bv::audio
