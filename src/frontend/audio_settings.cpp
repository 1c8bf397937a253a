/*
 * Keeps the volume sliders, the store and the mixer in agreement. A slider starts from its stored
 * value; then each update writes its linear value to the store and hands it to the AudioManager,
 * which converts it to decibels for a mixer parameter. applyStoredVolumes takes the same path from
 * the store alone, with no slider or manager in the scene. AudioManager also gives the scene's
 * buttons their click sound.
 */
#include "frontend/audio_settings.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_engine_audio.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

// AudioUtility ------------------------------------------------------------------------------

const char* AudioUtility::groupName(AudioGroups g) {
    // The mixer's groups are looked up by these names, so they have to match the mixer's own
    // spelling.
    switch (g) {
    case AudioGroups::Collision: return "Collision";
    case AudioGroups::Pickup: return "Pickup";
    case AudioGroups::HUDVictory: return "HUDVictory";
    case AudioGroups::HUDObjective: return "HUDObjective";
    }
    return "";
}

float AudioUtility::linearToDecibels(float value) {
    // The logarithm of zero is minus infinity and that of a negative number is NaN, and neither
    // may reach the mixer. Small positive values are not raised: 0.5 gives about -6 dB, 0.001
    // gives -60 and 0.0001 gives -80.
    if (value <= 0.0f) value = 0.001f;
    return 20.0f * std::log10(value);
}

// AudioManager ------------------------------------------------------------------------------

void AudioManager::describe(TypeBuilder<AudioManager>& t) {
    t.inherits<OneShotPool>()
        .field("audioMixer", &AudioManager::audioMixer)
        .field("clickSound", &AudioManager::clickSound)
        .op("playClick", &AudioManager::playClick);
}

void AudioManager::onStart() {
    if (clickSound.empty()) return;
    EventCall click;
    click.target = object();
    click.component = &staticType();
    // The call is bound by type and operation name, so the name looked up next has to be the one
    // describe registers.
    click.op = staticType().op("playClick");
    // Appending keeps the button's own calls ahead of the click. Buttons created after this moment
    // get no click.
    for (Button* b : scene().findComponents<Button>(true)) b->onClick.calls.push_back(click);
}

// When it returns early, lastClick_ keeps the handle of the previous click.
void AudioManager::playClick() {
    AudioScene* a = AudioScene::of(scene());
    if (!a || clickSound.empty()) return;
    audio::SourceDef d;
    d.clip = a->clip(clickSound);
    d.group = a->system().findGroup("Master");
    lastClick_ = a->system().playOneShot(d);
}

// The volume calls and group all go through this check, so a manager naming another mixer leaves
// the scene's mixer alone.
AudioScene* AudioManager::mixer() const {
    AudioScene* a = AudioScene::of(scene());
    return a && a->mixerName() == audioMixer ? a : nullptr;
}

void AudioManager::setParameter(const char* name, float linear) const {
    if (AudioScene* a = mixer()) a->system().setFloat(name, AudioUtility::linearToDecibels(linear));
}

void AudioManager::setMasterVolume(float linear) const { setParameter("MasterVolume", linear); }

void AudioManager::setBackgroundVolume(float linear) const { setParameter("Background", linear); }

float AudioManager::masterVolume() const {
    AudioScene* a = mixer();
    float dB = 0.0f;
    if (a) a->system().getFloat("MasterVolume", dB);
    // The inverse of linearToDecibels: -20 dB gives 0.1. Without a mixer dB stays 0 and the result
    // is 1, and a volume set to 0 reads back as 0.001.
    return std::pow(10.0f, dB / 20.0f);
}

audio::GroupId AudioManager::group(AudioUtility::AudioGroups group) const {
    const char* name = AudioUtility::groupName(group);
    AudioScene* a = mixer();
    audio::GroupId found = a ? a->system().findGroup(name) : audio::kNoGroup;
    // Without a mixer this comes with every ram: no line is made while the log is off.
    if (found == audio::kNoGroup && log::enabled()) log::warn(std::string("Didn't find audio group for ") + name);
    return found;
}

namespace {
// A stored volume, in the sliders' range; `--pref volumeKey=0` stores a whole number.
float storedVolume(const Store& store, const std::string& key) {
    return std::clamp(store.getNumber(key, 1.0f), 0.0f, 1.0f);
}
}  // namespace

// Works on a mixer passed in, so it needs no scene. The parameter names have to stay the same as
// in setMasterVolume and setBackgroundVolume, or the sliders would move other parameters than the
// ones set here.
void applyStoredVolumes(const Store& store, audio::Mixer& mixer) {
    mixer.setFloat("MasterVolume", AudioUtility::linearToDecibels(storedVolume(store, keys::kVolume)));
    mixer.setFloat("Background", AudioUtility::linearToDecibels(storedVolume(store, keys::kGameVolume)));
}

// SetSlider ---------------------------------------------------------------------------------

void SetSlider::describe(TypeBuilder<SetSlider>& t) {
    t.field("slider", &SetSlider::slider).field("volumeKey", &SetSlider::volumeKey);
}

void SetSlider::onLoad() {
    slider = gameObject().getComponent<Slider>();
    // Has to precede the first update, which writes the slider's value to the store and would
    // replace the saved volume with the slider's initial one.
    if (slider) slider->setValue(storedVolume(engine().store(), volumeKey));
    audios.clear();
    // Collected once, so karts added to the scene later are not reached by this slider.
    scene().findComponents(audios);
    audio_ = scene().findComponent<AudioManager>();
}

void SetSlider::update() {
    if (!slider) return;
    const float v = slider->value;
    engine().store().setFloat(volumeKey, v);
    if (audio_) audio_->setMasterVolume(v);
    // The engine sources get the linear value directly, unlike the mixer parameter, which is in
    // decibels. Any of a kart's four sources may be absent.
    for (kart::ArcadeEngineAudio* a : audios) {
        if (!a) continue;
        for (AudioSource* s : {a->StartSound, a->IdleSound, a->RunningSound, a->ReverseSound})
            if (s) s->setVolume(v);
    }
}

// SetGameSoundSlider ------------------------------------------------------------------------

void SetGameSoundSlider::describe(TypeBuilder<SetGameSoundSlider>& t) {
    t.field("slider", &SetGameSoundSlider::slider);
}

float SetGameSoundSlider::gameVolume() { return storedVolume(engine().store(), keys::kGameVolume); }

void SetGameSoundSlider::setGameVolume(float v) { engine().store().setFloat(keys::kGameVolume, v); }

void SetGameSoundSlider::onLoad() {
    slider = gameObject().getComponent<Slider>();
    audio_ = scene().findComponent<AudioManager>();
}

void SetGameSoundSlider::onStart() {
    // The slider was found in onLoad; it takes the stored volume here, before update starts
    // writing its value back.
    if (slider) slider->setValue(gameVolume());
}

void SetGameSoundSlider::update() {
    // Without a slider nothing is written, so the stored volume stays as it was.
    if (!slider) return;
    setGameVolume(slider->value);
    if (audio_) audio_->setBackgroundVolume(slider->value);
}

}  // namespace bv
