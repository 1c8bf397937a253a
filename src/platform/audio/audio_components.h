#pragma once
// Sound as components: a source that plays a clip from assets/sounds at its object's
// position, and the listener (on the camera) that hears them. Both go through the scene's
// AudioScene (audio_scene.h); without one (a scene built before installAudio) they keep their
// settings and stay quiet.
//
// Units: volumes linear 0..1, distances world units, pitch a speed factor.
#include <string>

#include "platform/audio/audio_system.h"
#include "platform/core/reflect.h"

namespace bv {

class AudioScene;

class AudioSource : public Component {
    BV_COMPONENT(AudioSource)
    static void describe(TypeBuilder<AudioSource>& t);

    // A name in assets/sounds ("ram_hit" or "ram_hit.wav"); empty for none.
    std::string clip;
    float volume = 1;        // linear 0..1
    float pitch = 1;         // playback speed factor
    bool loop = false;
    bool playOnAwake = true;  // plays whenever its object is switched on
    float spatialBlend = 0;   // 0 plain stereo, 1 fully positional
    float minDistance = 1;    // units of full volume
    float maxDistance = 500;  // units; no further roll-off beyond
    // Mixer output group by name ("Collision", "Master/Music"); empty: straight to the output.
    std::string outputAudioMixerGroup;

    void play();
    void stop();
    bool isPlaying() const;
    void Play() { play(); }
    void Stop() { stop(); }

    // Setters that reach a playing sound at once (writing the fields waits for play()).
    void setVolume(float v);
    void setPitch(float p);
    // Routes the source to a group of the scene's mixer (kNoGroup: the plain output).
    void setGroup(audio::GroupId group);

    // The pool source behind this component; the default handle when there is no audio.
    audio::SourceId sourceId() const { return id_; }
    AudioScene* audioScene() const { return audio_; }
    // Called by the audio system each frame: follows the object.
    void syncPosition();

    // Told when this source goes away (the one-shot pool of one_shots.h uses it).
    struct Watcher {
        virtual ~Watcher() = default;
        virtual void sourceGone(AudioSource& s) = 0;
    };
    void setWatcher(Watcher* w) { watcher_ = w; }

    void onLoad() override;
    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;
    ~AudioSource() override;

private:
    bool ensureSource();
    void applySettings();
    void release();

    AudioScene* audio_ = nullptr;
    audio::SourceId id_;
    std::string loadedClip_;
    audio::GroupId group_ = audio::kNoGroup;
    std::string resolvedGroupName_;
    bool groupSet_ = false;  // setGroup() wins over the name
    Watcher* watcher_ = nullptr;
};

// The ears of the scene: the first active listener sets where sounds are heard from.
class AudioListener : public Component {
    BV_COMPONENT(AudioListener)
    static void describe(TypeBuilder<AudioListener>&) {}
    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;
};

void registerAudioTypes();

}  // namespace bv
