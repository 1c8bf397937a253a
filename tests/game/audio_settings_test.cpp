// The volume sliders, the decibel rules of the mixer parameters, and the one-shot sounds of a
// scene with an AudioManager.
#include "audio_test_world.h"

using namespace audiotest;
using bv::kart::ArcadeEngineAudio;

namespace {

// Builds the scene of the slider tests: two karts, then the manager, then the two sliders.
// Anything in extra is appended after the sliders, so the order of the base objects, which the
// master slider test depends on, stays the same.
json sliderScene(json extra = json::array()) {
    json objs = json::array({floorBox(), kartAt({0, 0, 0}, 0, "KartA"), kartAt({5, 0, 0}, 0, "KartB"), audioManager(),
                             sliderObject("Master", "SetSlider"), sliderObject("Background", "SetGameSoundSlider")});
    for (auto& o : extra) objs.push_back(o);
    return objs;
}

// Collects four sources for each engine audio that findComponents returns, so the two karts of
// sliderScene give eight.
std::vector<AudioSource*> engineSources(AudioWorld& w) {
    std::vector<AudioSource*> out;
    for (ArcadeEngineAudio* a : w.scene().findComponents<ArcadeEngineAudio>())
        for (AudioSource* s : {a->StartSound, a->IdleSound, a->RunningSound, a->ReverseSound}) out.push_back(s);
    return out;
}

// The master slider is read before any frame has run and the background slider only after one,
// because the latter takes its value at its start. The store reads fall back to -1, so a key that
// was not written cannot pass for 1.
TEST(AudioSliders, AFreshInstallStartsBothSlidersAtOneAndZeroDecibelsInTheFirstFrame) {
    AudioWorld w(sliderScene());
    // Both parameters are moved away from 0 dB first, so the zeros checked below must have been
    // written by the sliders during the frame.
    w.audio().setFloat("MasterVolume", -20);
    w.audio().setFloat("Background", -20);
    EXPECT_EQ(w.object("Master")->getComponent<bv::Slider>()->value, 1.0f);
    w.step();
    EXPECT_EQ(w.object("Background")->getComponent<bv::Slider>()->value, 1.0f);
    EXPECT_EQ(w.param("MasterVolume"), 0.0f);
    EXPECT_EQ(w.param("Background"), 0.0f);
    EXPECT_EQ(w.e.store().getFloat("volumeKey", -1), 1.0f);
    EXPECT_EQ(w.e.store().getFloat("gamevolumeKey", -1), 1.0f);
}

// The expected decibels are 20 * log10(value): 0.5 gives -6.0206 and 2 gives +6.0206. Zero has no
// logarithm and lands on the floor of -60.
TEST(AudioSliders, MasterSliderSetsTheMixerTheEngineSourcesAndTheStore) {
    struct Case {
        float value, dB;
    } cases[] = {{0, -60}, {0.5f, -6.0206f}, {0.1f, -20}, {1, 0}, {2, 6.0206f}};
    for (const Case& c : cases) {
        // A new world for each value keeps the store and the mixer of one case out of the next.
        AudioWorld w(sliderScene());
        w.object("Master")->getComponent<bv::Slider>()->setValue(c.value);
        w.step();
        EXPECT_NEAR(w.param("MasterVolume"), c.dB, 1e-3f) << c.value;
        EXPECT_EQ(w.e.store().getFloat("volumeKey", -1), c.value);
        // The slider's object comes after the karts, so its writes are the frame's last.
        std::vector<AudioSource*> sources = engineSources(w);
        ASSERT_EQ(sources.size(), 8u);
        // The slider's value counts twice in what a source gets, once as its own volume and once
        // through the master group. At 0.5 the gain is 0.5 * 0.5 = 0.25. At 2 the volume field
        // holds 2 but is clamped to 1, and the group's +6.0206 dB doubles it, so the gain is 2 and
        // not 4.
        for (AudioSource* s : sources) {
            EXPECT_EQ(s->volume, c.value) << s->gameObject().path();
            // What the source really gets: clamped to 1, times the master group's gain.
            EXPECT_NEAR(w.audio().effectiveGain(s->sourceId()), std::min(c.value, 1.0f) * std::pow(10.0f, c.dB / 20),
                        1e-5f);
        }
    }
}

// The stored values are linear and the mixer's are decibels: 0.25 becomes -12.0412 and 0.1 becomes
// -20. The last check goes the other way, as masterVolume() turns the mixer's decibels back into
// 0.25.
TEST(AudioSliders, StoredVolumesComeBackOnTheSlidersAndInTheMixer) {
    AudioWorld w(sliderScene(), false, {{"volumeKey", 0.25f}, {"gamevolumeKey", 0.1f}});
    w.step();
    EXPECT_EQ(w.object("Master")->getComponent<bv::Slider>()->value, 0.25f);
    EXPECT_EQ(w.object("Background")->getComponent<bv::Slider>()->value, 0.1f);
    EXPECT_NEAR(w.param("MasterVolume"), -12.0412f, 1e-3f);
    EXPECT_NEAR(w.param("Background"), -20.0f, 1e-3f);
    EXPECT_NEAR(w.scene().findComponent<bv::AudioManager>()->masterVolume(), 0.25f, 1e-6f);
}

// The level scenes' way: the sliders sit in a settings window that is shut, so they never load
// unless it is opened; a music source before the manager plays from the load on.
json shutWindowScene() {
    // The source's own volume of 0.5 is the factor that the expected gain in the next test starts
    // with.
    json music = {{"name", "Music"},
                  {"components",
                   {{{"type", "AudioSource"}, {"clip", "music"}, {"loop", true}, {"volume", 0.5},
                     {"outputAudioMixerGroup", "Music"}}}}};
    json window = {{"name", "Settings"},
                   {"active", false},
                   {"children", {sliderObject("Master", "SetSlider"), sliderObject("Background", "SetGameSoundSlider")}}};
    return json::array({music, floorBox(), kartAt({0, 0, 0}, 0, "KartA"), audioManager(), window});
}

// The cases cover an empty store, both keys, and each key alone at zero, so one volume at the
// floor must leave the other at 0 dB. The levels are checked three times: right after the load,
// after 30 frames, and right after a second load.
TEST(AudioSliders, StoredVolumesAreInForceFromTheFirstSoundOfEveryScene) {
    struct Case {
        std::vector<std::pair<std::string, float>> stored;
        float masterDb, backgroundDb;
    } cases[] = {
        {{}, 0, 0},
        {{{"volumeKey", 0.25f}, {"gamevolumeKey", 0.1f}}, -12.0412f, -20},
        {{{"volumeKey", 0.0f}}, -60, 0},
        {{{"gamevolumeKey", 0.0f}}, 0, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.masterDb << " dB, " << c.backgroundDb << " dB");
        AudioWorld w(shutWindowScene(), false, c.stored, storedVolumes());
        // Loaded, not a frame run: the music already plays at the stored levels.
        auto* music = w.object("Music")->getComponent<AudioSource>();
        ASSERT_TRUE(music->isPlaying());
        EXPECT_NEAR(w.param("MasterVolume"), c.masterDb, 1e-3f);
        EXPECT_NEAR(w.param("Background"), c.backgroundDb, 1e-3f);
        // Decibels add where gains multiply. For 0.25 and 0.1 the sum is -32.0412 dB, a gain of
        // 0.025, and the source's 0.5 makes it 0.0125. The tolerance below is relative because the
        // -60 dB cases expect only 0.0005, which a fixed 1e-3 could not tell from silence.
        const float gain = 0.5f * std::pow(10.0f, (c.masterDb + c.backgroundDb) / 20);
        EXPECT_NEAR(w.audio().outputGain(music->sourceId()), gain, gain * 1e-3f);
        w.step(30);
        EXPECT_NEAR(w.param("MasterVolume"), c.masterDb, 1e-3f) << "the shut window's sliders change nothing";
        EXPECT_NEAR(w.param("Background"), c.backgroundDb, 1e-3f);
        // The next scene starts with them too.
        w.load(shutWindowScene());
        EXPECT_NEAR(w.param("MasterVolume"), c.masterDb, 1e-3f);
        EXPECT_NEAR(w.param("Background"), c.backgroundDb, 1e-3f);
    }
}

TEST(AudioSliders, AVolumeSetInOneSceneIsTheNextScenesFromItsFirstSound) {
    AudioWorld w(sliderScene(), false, {}, storedVolumes());
    w.step();  // the background slider takes the stored value at its start
    w.object("Master")->getComponent<bv::Slider>()->setValue(0.5f);
    w.object("Background")->getComponent<bv::Slider>()->setValue(0.1f);
    w.step();
    // The sliders of the new scene sit in the shut window, so they cannot be what sets the mixer.
    // No frame runs between this load and the checks: the levels have to be in force once the load
    // returns.
    w.load(shutWindowScene());
    EXPECT_NEAR(w.param("MasterVolume"), -6.0206f, 1e-3f);
    EXPECT_NEAR(w.param("Background"), -20, 1e-3f);
}

// The master slider's list is already filled when the load is done and holds one engine audio for
// each kart active then, hence 2 and not the 8 single sources.
TEST(AudioSliders, EngineSourcesOfKartsSwitchedOnLaterAreNotInTheMasterSlidersList) {
    json late = kartAt({10, 0, 0}, 0, "KartLate");
    late["active"] = false;
    AudioWorld w(sliderScene(json::array({late})));
    EXPECT_EQ(w.object("Master")->getComponent<bv::SetSlider>()->audios.size(), 2u);
    // The late kart is switched on before the slider moves, so it is active when the change is
    // made and still keeps its volume of 1.
    w.object("KartLate")->setActive(true);
    w.object("Master")->getComponent<bv::Slider>()->setValue(0.5f);
    w.step();
    auto* late_audio = w.object("KartLate")->getComponentInChildren<ArcadeEngineAudio>();
    EXPECT_EQ(late_audio->StartSound->volume, 1.0f);
}

// Values at or below zero have no usable logarithm and go to the floor, which 0.001 reaches
// exactly: 20 * log10(0.001) = -60. There is no matching ceiling at 0 dB, as 10 gives +20.
TEST(AudioUtilityDecibels, LinearValuesBecomeDecibelsWithAFloorAt60Below) {
    AudioWorld w(json::array({audioManager()}));
    const bv::AudioManager& m = *w.scene().findComponent<bv::AudioManager>();
    struct Case {
        float value, dB;
    } cases[] = {{-1, -60}, {-0.0f, -60}, {0, -60}, {0.001f, -60}, {0.1f, -20}, {0.5f, -6.0206f}, {1, 0}, {10, 20}};
    for (const Case& c : cases) {
        m.setBackgroundVolume(c.value);
        EXPECT_NEAR(w.param("Background"), c.dB, 1e-3f) << c.value;
        m.setMasterVolume(c.value);
        EXPECT_NEAR(w.param("MasterVolume"), c.dB, 1e-3f) << c.value;
    }
    // Zero does not survive the round trip: it is kept as -60 dB, which reads back as 10^(-60/20)
    // = 0.001. Values above the floor come back as they were set.
    m.setMasterVolume(0);
    EXPECT_NEAR(m.masterVolume(), 0.001f, 1e-7f);
    m.setMasterVolume(0.25f);
    EXPECT_NEAR(m.masterVolume(), 0.25f, 1e-6f);
}

TEST(AudioUtilityGroups, FindsEachGroupAndNamesAMissingOneInTheWarning) {
    AudioWorld w(json::array({audioManager()}));
    const bv::AudioManager& manager = *w.scene().findComponent<bv::AudioManager>();
    using G = AudioUtility::AudioGroups;
    for (G g : {G::Collision, G::Pickup, G::HUDVictory, G::HUDObjective})
        EXPECT_EQ(w.audio().mixer().groupName(manager.group(g)), AudioUtility::groupName(g));

    // This mixer has a master group and Collision only. HUDObjective was found a moment ago and
    // must now be missing, so the lookup has to go by the mixer in force and not by what it found
    // earlier.
    bv::audio::Mixer m;
    m.addParameter("MasterVolume");
    m.addParameter("Background");
    bv::audio::GroupId master = m.addGroup("Master", bv::audio::kNoGroup, "MasterVolume");
    m.addGroup("Collision", master);
    w.audio().setMixer(m);
    // Lines are collected from here on and compared as a whole list, so a second warning from the
    // same lookup would fail the test too.
    LogLines log;
    EXPECT_EQ(manager.group(G::HUDObjective), bv::audio::kNoGroup);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Didn't find audio group for HUDObjective"});

    // The sound still plays, on the plain output.
    AudioScene::of(w.scene())->playOneShot({"pickup", {1, 0, 0}, AudioUtility::groupName(G::HUDObjective), 0, 1});
    bv::GameObject* sfx = w.object("SFX_pickup");
    ASSERT_NE(sfx, nullptr);
    auto* source = sfx->getComponent<AudioSource>();
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(w.audio().settings(source->sourceId())->group, bv::audio::kNoGroup);
}

// The one-shot's fields are the clip, position, group name, spatial blend and minimum distance,
// and each is read back from the object or its source.
TEST(AudioManagerOneShots, TheObjectLivesWhileTheClipPlaysAndGoesInTheFirstFrameAfter) {
    AudioWorld w(json::array({audioManager()}));
    AudioScene::of(w.scene())->playOneShot({"ram_hit", {2, 1, 3}, "Collision", 0.5f, 4});
    bv::GameObject* sfx = w.object("SFX_ram_hit");
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(sfx->position(), (Vec3{2, 1, 3}));
    auto* source = sfx->getComponent<AudioSource>();
    const bv::audio::SourceDef* def = w.audio().settings(source->sourceId());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(w.audio().mixer().groupName(def->group), "Collision");
    EXPECT_EQ(def->spatialBlend, 0.5f);
    EXPECT_EQ(def->minDistance, 4.0f);
    const float seconds = w.audio().clipInfo(def->clip)->seconds;
    // With a clip of almost no length, the frame count below would prove nothing.
    ASSERT_GT(seconds, 0.05f);

    int frames = 0;
    bool stoppedLastFrame = false;
    while (w.object("SFX_ram_hit") && frames < 1000) {
        // The flag holds what the previous turn saw. If the source has stopped at the top of a
        // turn, that turn's step must remove the object; finding it again on the next turn is the
        // failure.
        EXPECT_FALSE(stoppedLastFrame) << "still there a frame after its clip ended";
        stoppedLastFrame = !source->isPlaying();
        w.step();
        ++frames;
    }
    // Shows that the object outlived its sound and was not removed while the clip was still
    // playing.
    EXPECT_TRUE(stoppedLastFrame);
    EXPECT_EQ(w.object("SFX_ram_hit"), nullptr);
    // The clip can end partway through a frame and the object goes a frame later, so the count may
    // be off by a little over two frames.
    EXPECT_NEAR(frames * kDt, seconds, 2.5f * kDt);
    EXPECT_EQ(w.scene().findComponent<bv::AudioManager>()->pendingCount(), 0u);
}

TEST(AudioManagerOneShots, AWallBounceIsHeardThroughTheManagersPoolOnTheCollisionGroup) {
    // The override gives the kart's KartBounce the clip "bounce", which is where the object name
    // "SFX_bounce" below comes from.
    json sound = {{"KartBounce", {{"BounceSound", "bounce"}}}};
    AudioWorld w(json::array({audioManager(), floorBox(), box("Wall", {0, 1, 10.5f}, {30, 2, 1}, "Wall"),
                              kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride(sound)}))}));
    auto* manager = w.scene().findComponent<bv::AudioManager>();
    EXPECT_EQ(AudioScene::of(w.scene())->oneShotPool(), manager);
    auto* bounce = w.object("Kart")->getComponent<bv::kart::KartBounce>();
    w.object("Kart")->getComponent<bv::kart::ArcadeKart>()->Rigidbody->setVelocity({0, 0, 10});
    // Stops at the first frame with the flag set, while the sound has only just begun, so it can
    // still be found playing. At 10 units a second the wall is about a second away; the limit of
    // 200 frames ends a run in which the kart never hits it.
    for (int i = 0; i < 200 && !bounce->BounceFlag; ++i) w.step();
    ASSERT_TRUE(bounce->BounceFlag);
    bv::GameObject* sfx = w.object("SFX_bounce");
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(manager->pooledCount(), bv::AudioManager::kPooled - 1) << "the object is one of the pool's";
    auto* source = sfx->getComponent<AudioSource>();
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(w.audio().mixer().groupName(w.audio().settings(source->sourceId())->group), "Collision");
}

}  // namespace
