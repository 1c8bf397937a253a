#pragma once
// A scene with sound: audio installed without a device (or with the one ALSOFT_CONF names),
// the presentation types registered, karts from the real template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/audio_settings.h"
#include "app/app.h"
#include "kart/arcade_engine_audio.h"
#include "kart_test_world.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"

namespace audiotest {

using namespace karttest;
using bv::AudioScene;
using bv::AudioSource;
using bv::AudioUtility;

inline json audioManager() { return {{"name", "AudioManager"}, {"components", {{{"type", "AudioManager"}}}}}; }

inline json sliderObject(const std::string& name, const std::string& type) {
    return {{"name", name}, {"components", {{{"type", "Slider"}, {"minValue", 0}, {"maxValue", 2}}, {{"type", type}}}}};
}

struct AudioWorld {
    // `setup`: the run's mixer setup (installAudio), e.g. storedVolumes().
    explicit AudioWorld(json objects, bool useDevice = false, std::vector<std::pair<std::string, float>> stored = {},
                        bv::MixerSetup setup = {}) {
        bv::installPhysics(e);
        bv::installAudio(e, useDevice, std::move(setup));
        bv::registerUiTypes();
        registerAll(e);
        bv::app::registerAllTypes();
        for (auto& [k, v] : stored) e.store().setFloat(k, v);
        e.setScene(bv::loadSceneJson(e, "AudioTest", {{"objects", objects}}, "audio test scene"));
    }
    bv::Scene& scene() { return *e.scene(); }
    bv::GameObject* object(const std::string& name) { return scene().findObject(name); }
    bv::audio::AudioSystem& audio() { return AudioScene::of(scene())->system(); }
    float param(const char* name) {
        float dB = 12345;
        EXPECT_TRUE(audio().getFloat(name, dB));
        return dB;
    }
    // Replaces the scene, as a scene load does.
    void load(json objects) { e.setScene(bv::loadSceneJson(e, "AudioTest2", {{"objects", objects}}, "audio test scene")); }
    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i) e.frame(kDt);
    }
    bv::Engine e;
};

// The game's mixer setup: every new scene starts with the stored volumes.
inline bv::MixerSetup storedVolumes() {
    return [](bv::Engine& e, bv::audio::Mixer& m) { bv::applyStoredVolumes(e.store(), m); };
}

// Captures log lines while alive, with the log forced on.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        bv::log::setForced(true);
        bv::log::setSink([](bool, std::string_view l, void* u) { static_cast<LogLines*>(u)->lines.emplace_back(l); },
                         this);
    }
    ~LogLines() {
        bv::log::setSink(nullptr, nullptr);
        bv::log::setForced(false);
    }
    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
};

}  // namespace audiotest
