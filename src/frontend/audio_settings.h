#pragma once
// Volume settings and one-shot sounds: the static audio service, the scene's AudioManager,
// and the master and background volume sliders.
//
// Volumes are linear (1 = 0 dB); the mixer parameters "MasterVolume" and "Background" are
// decibels.
#include <string>
#include <vector>

#include "platform/audio/audio_components.h"
#include "platform/core/reflect.h"
#include "platform/core/ui.h"

namespace bv {

class AudioScene;
namespace kart {
class ArcadeEngineAudio;
}

// Once in a scene: owns the clean-up of one-shot sounds, and keeps up to kPooledSFX of the
// objects of finished one-shots switched off (named "SFX") for the next ones to reuse, so a
// sound in play allocates nothing. The pool is filled when the manager loads.
class AudioManager : public Component, public AudioSource::Watcher {
    BV_COMPONENT(AudioManager)
    static void describe(TypeBuilder<AudioManager>& t);

    // Pooled objects keep their pool source once used: few enough to leave the sources of
    // eight karts, music and the other one-shots their room.
    static constexpr std::size_t kPooledSFX = 8;
    static constexpr const char* kPooledName = "SFX";

    // The scene's mixer asset, by name (see AudioScene::mixerName).
    std::string audioMixer = "Standard";

    // The mixer's system, or null without audio or when `audioMixer` is not the scene's.
    AudioScene* mixer() const;
    // From now on, once per frame: nothing while `source` plays, then its object is destroyed.
    void EnsureSFXDestruction(AudioSource* source);
    std::size_t pendingSFXCount() const { return pending_.size(); }
    std::size_t pooledSFXCount() const { return pooled_.size(); }

    // A switched-off one-shot object from the pool (still off, its source not playing), or
    // null when the pool is empty.
    AudioSource* takePooledSFX();
    // Like EnsureSFXDestruction, but once it has played the object goes back to the pool
    // while there is room. For objects of AudioUtility::CreateSFX alone.
    void ReturnSFXWhenDone(AudioSource* source);

    void onLoad() override;
    void update() override;
    void onDestroy() override;
    ~AudioManager() override;
    void sourceGone(AudioSource& s) override;

private:
    struct Pending {
        AudioSource* source;
        bool poolable;
    };
    void watch(AudioSource* source, bool poolable);
    AudioSource* makePooledSFX();

    std::vector<Pending> pending_;
    std::vector<AudioSource*> pooled_;
};

class AudioUtility {
public:
    enum class AudioGroups { Collision = 0, Pickup = 1, HUDVictory = 2, HUDObjective = 3 };
    static const char* groupName(AudioGroups g);

    // The cached AudioManager of the current scene; looked up again when empty.
    static AudioManager* m_AudioManager;

    static void SetMasterVolume(float value);
    static void SetBacgroundrVolume(float value);
    static float GetMasterVolume();
    // The first mixer group named like `group`, or kNoGroup (with a warning).
    static audio::GroupId GetAudioGroup(AudioGroups group);
    // Plays `clip` (a name in assets/sounds) once at `position`, in an object "SFX_" + the
    // clip's name that goes away in the first frame after the sound ends. With an AudioManager
    // in the scene the object comes from its pool and goes back to it (switched off and
    // renamed); without one it is made, and destroyed once the clip has had its time.
    static void CreateSFX(const std::string& clip, Vec3 position, AudioGroups audioGroup, float spatialBlend,
                          float rolloffDistanceMin);

    // 20·log10(value) in 32-bit floats, with values of 0 or less taken as 0.001 (-60 dB).
    static float linearToDecibels(float value);

private:
    static AudioManager* manager();
    static void setParameter(const char* name, float value);
};

// The master volume slider; also sets the volume of every kart's engine sources.
class SetSlider : public Component {
    BV_COMPONENT(SetSlider)
    static void describe(TypeBuilder<SetSlider>& t);

    Slider* slider = nullptr;
    std::string volumeKey = "volumeKey";
    std::vector<kart::ArcadeEngineAudio*> audios;

    void onLoad() override;
    void update() override;
};

// The background volume slider.
class SetGameSoundSlider : public Component {
    BV_COMPONENT(SetGameSoundSlider)
    static void describe(TypeBuilder<SetGameSoundSlider>& t);

    static const std::string gamevolumeKey;
    // The stored background volume (1 when absent), and writing it.
    static float gameVolume();
    static void setGameVolume(float v);

    Slider* slider = nullptr;

    void onLoad() override;
    void onStart() override;
    void update() override;
};

}  // namespace bv
