#pragma once
// Volume settings: the scene's AudioManager, and the master and background volume sliders.
//
// Volumes are linear (1 = 0 dB); the mixer parameters "MasterVolume" and "Background" are
// decibels.
#include <string>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/one_shots.h"
#include "platform/core/reflect.h"
#include "platform/core/store.h"
#include "platform/core/ui.h"
#include "progression/store_keys.h"

namespace bv {

class AudioScene;
namespace kart {
class ArcadeEngineAudio;
}

class AudioUtility {
public:
    enum class AudioGroups { Collision = 0, Pickup = 1, HUDVictory = 2, HUDObjective = 3 };
    static const char* groupName(AudioGroups g);
    // 20·log10(value) in 32-bit floats, with values of 0 or less taken as 0.001 (-60 dB).
    static float linearToDecibels(float value);
};

// Once in a scene: the scene's one-shot pool (platform/audio/one_shots.h), the mixer that
// the volume settings set, and the click of every button in the scene. Without audio, or with
// a mixer other than the scene's, the volume calls do nothing.
class AudioManager : public OneShotPool {
    BV_COMPONENT(AudioManager)
    static void describe(TypeBuilder<AudioManager>& t);

    // The scene's mixer asset, by name (see AudioScene::mixerName).
    std::string audioMixer = "Standard";
    // Played by every button the scene holds when it starts, after the button's own calls
    // (mixer group "Master"); empty for none.
    std::string clickSound = "click";

    // Plays the click. Not in an object of the scene: a press that loads another scene would
    // cut it off at once. The sound it started (the default handle when none did).
    void playClick();
    audio::SourceId lastClick() const { return lastClick_; }
    void onStart() override;

    // The mixer's system, or null without audio or when `audioMixer` is not the scene's.
    AudioScene* mixer() const;

    void setMasterVolume(float linear) const;
    void setBackgroundVolume(float linear) const;
    float masterVolume() const;
    // The first mixer group named like `group`, or kNoGroup (with a warning).
    audio::GroupId group(AudioUtility::AudioGroups group) const;

private:
    void setParameter(const char* name, float linear) const;
    audio::SourceId lastClick_;
};

// The stored master and background volumes (1 when absent) as the mixer's parameters. The
// game gives this to installAudio, so every scene's mixer starts with them: they are in force
// from its first sound, whether or not its settings window is ever opened.
void applyStoredVolumes(const Store& store, audio::Mixer& mixer);

// The master volume slider; also sets the volume of every kart's engine sources.
class SetSlider : public Component {
    BV_COMPONENT(SetSlider)
    static void describe(TypeBuilder<SetSlider>& t);

    Slider* slider = nullptr;
    std::string volumeKey = keys::kVolume;
    std::vector<kart::ArcadeEngineAudio*> audios;

    void onLoad() override;
    void update() override;

private:
    const AudioManager* audio_ = nullptr;
};

// The background volume slider.
class SetGameSoundSlider : public Component {
    BV_COMPONENT(SetGameSoundSlider)
    static void describe(TypeBuilder<SetGameSoundSlider>& t);

    // The stored background volume (1 when absent), and writing it.
    static float gameVolume();
    static void setGameVolume(float v);

    Slider* slider = nullptr;

    void onLoad() override;
    void onStart() override;
    void update() override;

private:
    const AudioManager* audio_ = nullptr;
};

}  // namespace bv
