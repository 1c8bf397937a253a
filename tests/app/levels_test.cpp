// The level number picks the arena, the opponents' count and their policy, across runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "frontend/audio_settings.h"
#include "platform/agents/agent.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"

using namespace bv::app;
namespace fs = std::filesystem;

namespace {

// Boots a headless engine on a throwaway data folder for several stored level numbers, asks for
// the first arena each time and checks what that request turns into. The number enters as a
// levelnumkey preference on a command line, passes through parseOptions and configureEngine, and
// has to be in place before loadScene, since the scene that ends up active depends on it. One test
// then counts the opponents and reads their models; the other follows the music from its scene
// object to the gain the mixer gives it.
struct Row {
    int level;
    const char* scene;  // where "DadeVevuvLevel1" lands
    int opponents;
    const char* model;
};

TEST(Levels, FirstSceneRedirectsAndSetsUpTheOpponentsOfTheStoredLevel) {
    const Row rows[] = {
        {0, "DadeVevuvLevel1", 1, "kart_step0.onnx"}, {1, "DadeVevuvLevel2", 3, "kart_step1.onnx"},
        {2, "DadeVevuvLevel3", 7, "kart_step2.onnx"}, {3, "DadeVevuvLevel4", 7, "kart_step3.onnx"},
        {9, "DadeVevuvLevel5", 7, "kart_step3.onnx"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        // The process id keeps test processes that run side by side out of each other's folders.
        // Clearing the folder first keeps a store saved for the previous row from mixing with this
        // one.
        fs::path dir = fs::temp_directory_path() / ("bv_levels_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        std::string level = "levelnumkey=" + std::to_string(r.level), d = dir.string();
        const char* args[] = {"brunvale", "--headless", "--scene", "DadeVevuvLevel1", "--frames", "3",
                              "--pref", level.c_str(), "--data-dir", d.c_str(), "--seed", "1"};
        Options o = parseOptions(12, const_cast<char**>(args));
        bv::Engine e;
        configureEngine(e, o);
        e.loadScene("DadeVevuvLevel1");
        for (int i = 0; i < 3; ++i) e.frame(1.0f / 60);
        ASSERT_EQ(e.activeSceneName(), r.scene);
        int active = 0;
        e.scene()->forEachObject([&](bv::GameObject& obj) {
            auto* agent = obj.getComponent<bv::BehaviorParameters>();
            // An agent that is switched off does not count, so the total is of opponents in this
            // match, not of karts the scene holds: stored level 0 must give 1, level 1 must give
            // 3.
            if (!agent || obj.name() == "KartClassic_Player" || !obj.activeSelf()) return;
            ++active;
            // A substring search lets the model carry a folder in front of the file name.
            EXPECT_NE(agent->model.find(r.model), std::string::npos) << obj.name() << " runs " << agent->model;
        });
        EXPECT_EQ(active, r.opponents);
        // The player's kart is never counted, given a model or switched off.
        bv::GameObject* player = e.scene()->findObject("KartClassic_Player");
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(player->activeSelf());
        fs::remove_all(dir);
    }
}

TEST(Levels, EveryLevelPlaysItsMusicUnderTheBackgroundVolume) {
    const std::pair<int, const char*> levels[] = {{0, "DadeVevuvLevel1"}, {1, "DadeVevuvLevel2"}, {2, "DadeVevuvLevel3"},
                                                  {3, "DadeVevuvLevel4"}, {9, "DadeVevuvLevel5"}};
    for (auto [level, scene] : levels) {
        SCOPED_TRACE(scene);
        fs::path dir = fs::temp_directory_path() / ("bv_levels_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        std::string pref = "levelnumkey=" + std::to_string(level), d = dir.string();
        const char* args[] = {"brunvale", "--headless", "--pref", pref.c_str(), "--pref", "gamevolumeKey=0.5",
                              "--data-dir", d.c_str(), "--seed", "1"};
        Options o = parseOptions(10, const_cast<char**>(args));
        bv::Engine e;
        configureEngine(e, o);
        e.loadScene("DadeVevuvLevel1");
        e.frame(1.0f / 60);
        ASSERT_EQ(e.activeSceneName(), scene);
        bv::GameObject* music = e.scene()->findObject("Music");
        ASSERT_NE(music, nullptr) << e.activeSceneName();
        auto* source = music->getComponent<bv::AudioSource>();
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(source->isPlaying());
        EXPECT_TRUE(source->loop);
        bv::audio::AudioSystem& audio = bv::AudioScene::of(*e.scene())->system();
        const bv::audio::SourceDef* def = audio.settings(source->sourceId());
        EXPECT_EQ(audio.clipInfo(def->clip)->name, "music");
        EXPECT_EQ(audio.mixer().groupName(def->group), "Music");
        // The stored background volume from the start, and the slider's changes after it.
        EXPECT_NEAR(audio.outputGain(source->sourceId()), source->volume * 0.5f, 1e-4f);
        // With a source volume of 0.8 the gain has to be 0.4 under the stored 0.5 and 0.08 after
        // this call. No frame runs in between, so the change must reach a source that is already
        // playing at once.
        e.scene()->findComponent<bv::AudioManager>()->setBackgroundVolume(0.1f);
        EXPECT_NEAR(audio.outputGain(source->sourceId()), source->volume * 0.1f, 1e-4f);
        e.setScene(nullptr);
        fs::remove_all(dir);
    }
}

}  // namespace
