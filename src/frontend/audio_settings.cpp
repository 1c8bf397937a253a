#include "frontend/audio_settings.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_engine_audio.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

// AudioManager ------------------------------------------------------------------------------

void AudioManager::describe(TypeBuilder<AudioManager>& t) { t.field("audioMixer", &AudioManager::audioMixer); }

AudioScene* AudioManager::mixer() const {
    AudioScene* a = AudioScene::of(scene());
    return a && a->mixerName() == audioMixer ? a : nullptr;
}

void AudioManager::onLoad() {
    pending_.reserve(32);
    pooled_.reserve(kPooledSFX);
    while (pooled_.size() < kPooledSFX) pooled_.push_back(makePooledSFX());
}

// Switched off before its source is added, so the source loads (and takes a pool source) only
// when the object is first used.
AudioSource* AudioManager::makePooledSFX() {
    GameObject* o = scene().createObject(kPooledName);
    o->setActive(false);
    auto* source = o->addComponent<AudioSource>();
    source->playOnAwake = false;
    source->setWatcher(this);
    return source;
}

AudioSource* AudioManager::takePooledSFX() {
    if (pooled_.empty()) return nullptr;
    AudioSource* s = pooled_.back();
    pooled_.pop_back();
    return s;
}

void AudioManager::watch(AudioSource* source, bool poolable) {
    if (!source) return;
    for (Pending& p : pending_)
        if (p.source == source) return;
    source->setWatcher(this);
    pending_.push_back({source, poolable});
}

void AudioManager::EnsureSFXDestruction(AudioSource* source) { watch(source, false); }

void AudioManager::ReturnSFXWhenDone(AudioSource* source) { watch(source, true); }

void AudioManager::update() {
    for (std::size_t i = 0; i < pending_.size();) {
        const Pending p = pending_[i];
        if (p.source->isPlaying()) {
            ++i;
            continue;
        }
        pending_.erase(pending_.begin() + std::ptrdiff_t(i));
        GameObject& o = p.source->gameObject();
        if (p.poolable && pooled_.size() < kPooledSFX && !o.destroyed()) {
            // Still watched: destroyed with the scene or by anyone else, it leaves the pool.
            o.setActive(false);
            o.setName(kPooledName);
            pooled_.push_back(p.source);
            continue;
        }
        p.source->setWatcher(nullptr);
        scene().destroy(&o);
    }
}

void AudioManager::sourceGone(AudioSource& s) {
    std::erase_if(pending_, [&s](const Pending& p) { return p.source == &s; });
    std::erase(pooled_, &s);
}

void AudioManager::onDestroy() {
    for (const Pending& p : pending_) p.source->setWatcher(nullptr);
    for (AudioSource* s : pooled_) s->setWatcher(nullptr);
    pending_.clear();
    pooled_.clear();
    if (AudioUtility::m_AudioManager == this) AudioUtility::m_AudioManager = nullptr;
}

AudioManager::~AudioManager() { onDestroy(); }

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

void AudioUtility::CreateSFX(const std::string& clip, Vec3 position, AudioGroups audioGroup, float spatialBlend,
                             float rolloffDistanceMin) {
    if (!Engine::exists() || !engine().scene()) return;
    Scene& scene = *engine().scene();
    // The clip's name: the file name without folder and extension.
    std::string_view name = clip;
    if (std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") name.remove_suffix(4);
    // Built in place: the pooled object takes a copy into its own name.
    static std::string objectName;
    objectName.assign("SFX_").append(name);

    AudioManager* m = manager();
    AudioSource* source = m ? m->takePooledSFX() : nullptr;
    GameObject* o = nullptr;
    if (source) {
        o = &source->gameObject();
        o->setName(objectName);
        o->setPosition(position);
        o->setActive(true);
    } else {
        o = scene.createObject(objectName);
        o->setPosition(position);
        source = o->addComponent<AudioSource>();
        source->playOnAwake = false;
    }
    source->clip.assign(name);
    source->spatialBlend = spatialBlend;
    source->minDistance = rolloffDistanceMin;
    source->setGroup(GetAudioGroup(audioGroup));
    source->play();
    if (m) {
        m->ReturnSFXWhenDone(source);
        return;
    }
    // A scene without an AudioManager still loses the object once the clip has had its time.
    float seconds = 0.0f;
    if (AudioScene* a = source->audioScene())
        if (const auto* def = a->system().settings(source->sourceId()))
            if (const auto* info = a->system().clipInfo(def->clip)) seconds = info->seconds;
    scene.destroy(o, seconds);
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
