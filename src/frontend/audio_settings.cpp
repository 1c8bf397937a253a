#include "frontend/audio_settings.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_engine_audio.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

// AudioManager ------------------------------------------------------------------------------

void AudioManager::describe(TypeBuilder<AudioManager>& t) {
    t.inherits<OneShotPool>().field("audioMixer", &AudioManager::audioMixer);
}

AudioScene* AudioManager::mixer() const {
    AudioScene* a = AudioScene::of(scene());
    return a && a->mixerName() == audioMixer ? a : nullptr;
}

void AudioManager::onDestroy() {
    OneShotPool::onDestroy();
    if (AudioUtility::m_AudioManager == this) AudioUtility::m_AudioManager = nullptr;
}

AudioManager::~AudioManager() {
    if (AudioUtility::m_AudioManager == this) AudioUtility::m_AudioManager = nullptr;
}

// AudioUtility ------------------------------------------------------------------------------

AudioManager* AudioUtility::m_AudioManager = nullptr;

const char* AudioUtility::groupName(AudioGroups g) {
    switch (g) {
    case AudioGroups::Collision: return "Collision";
    case AudioGroups::Pickup: return "Pickup";
    case AudioGroups::HUDVictory: return "HUDVictory";
    case AudioGroups::HUDObjective: return "HUDObjective";
    }
    return "";
}

AudioManager* AudioUtility::manager() {
    if (!m_AudioManager && Engine::exists() && engine().scene())
        m_AudioManager = engine().scene()->findComponent<AudioManager>();
    return m_AudioManager;
}

float AudioUtility::linearToDecibels(float value) {
    if (value <= 0.0f) value = 0.001f;
    return 20.0f * std::log10(value);
}

void AudioUtility::setParameter(const char* name, float value) {
    AudioManager* m = manager();
    if (AudioScene* a = m ? m->mixer() : nullptr) a->system().setFloat(name, linearToDecibels(value));
}

void AudioUtility::SetMasterVolume(float value) { setParameter("MasterVolume", value); }

void AudioUtility::SetBacgroundrVolume(float value) { setParameter("Background", value); }

float AudioUtility::GetMasterVolume() {
    AudioManager* m = manager();
    AudioScene* a = m ? m->mixer() : nullptr;
    float dB = 0.0f;
    if (a) a->system().getFloat("MasterVolume", dB);
    return std::pow(10.0f, dB / 20.0f);
}

audio::GroupId AudioUtility::GetAudioGroup(AudioGroups group) {
    const char* name = groupName(group);
    AudioManager* m = manager();
    AudioScene* a = m ? m->mixer() : nullptr;
    audio::GroupId found = a ? a->system().findGroup(name) : audio::kNoGroup;
    // Without a mixer this comes with every ram: no line is made while the log is off.
    if (found == audio::kNoGroup && log::enabled()) log::warn(std::string("Didn't find audio group for ") + name);
    return found;
}

// SetSlider ---------------------------------------------------------------------------------

void SetSlider::describe(TypeBuilder<SetSlider>& t) {
    t.field("slider", &SetSlider::slider).field("volumeKey", &SetSlider::volumeKey);
}

void SetSlider::onLoad() {
    slider = gameObject().getComponent<Slider>();
    if (slider) slider->setValue(engine().store().getFloat(volumeKey, 1.0f));
    audios.clear();
    scene().findComponents(audios);
}

void SetSlider::update() {
    if (!slider) return;
    const float v = slider->value;
    engine().store().setFloat(volumeKey, v);
    AudioUtility::SetMasterVolume(v);
    for (kart::ArcadeEngineAudio* a : audios) {
        if (!a) continue;
        for (AudioSource* s : {a->StartSound, a->IdleSound, a->RunningSound, a->ReverseSound})
            if (s) s->setVolume(v);
    }
}

// SetGameSoundSlider ------------------------------------------------------------------------

const std::string SetGameSoundSlider::gamevolumeKey = "gamevolumeKey";

void SetGameSoundSlider::describe(TypeBuilder<SetGameSoundSlider>& t) {
    t.field("slider", &SetGameSoundSlider::slider);
}

float SetGameSoundSlider::gameVolume() { return engine().store().getFloat(gamevolumeKey, 1.0f); }

void SetGameSoundSlider::setGameVolume(float v) { engine().store().setFloat(gamevolumeKey, v); }

void SetGameSoundSlider::onLoad() { slider = gameObject().getComponent<Slider>(); }

void SetGameSoundSlider::onStart() {
    if (slider) slider->setValue(gameVolume());
}

void SetGameSoundSlider::update() {
    if (!slider) return;
    setGameVolume(slider->value);
    AudioUtility::SetBacgroundrVolume(slider->value);
}

}  // namespace bv
