// Sound sources and the listener as components of a scene, through the audio scene system.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/alloc_count.h"
#include "platform/audio/audio_components.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace bv {
namespace {

using nlohmann::json;

// Holds an engine with audio installed and one scene built from JSON. Audio is installed before
// the scene is loaded, because loading creates the audio components. The lookups dereference what
// they find at once, so a test must name an object that exists and carries an AudioSource.
struct Rig {
    Engine e;
    explicit Rig(json objects, json settings = json::object()) {
        installAudio(e, false);
        json scene = {{"objects", objects}};
        // The settings key is written only when there is something in it, so a Rig made from
        // objects alone loads a scene without that key.
        if (!settings.empty()) scene["settings"] = settings;
        e.setScene(loadSceneJson(e, "AudioComponents", scene, "audio components scene"));
    }
    GameObject* object(const std::string& n) { return e.scene()->findObject(n); }
    AudioSource* source(const std::string& n) { return object(n)->getComponent<AudioSource>(); }
    audio::AudioSystem& audio() { return AudioScene::of(*e.scene())->system(); }
    const audio::SourceDef& def(const std::string& n) { return *audio().settings(source(n)->sourceId()); }
};

// Takes the fields by value because it adds the component type to them. The braces around fields
// at the end wrap the single component in a JSON array.
json sourceObject(const std::string& name, json fields, json position = {0, 0, 0}) {
    fields["type"] = "AudioSource";
    return {{"name", name}, {"position", position}, {"components", {fields}}};
}

// Loop leaves playOnAwake out and is expected to play at once, so the default is on; Quiet turns
// it off and stays silent until play() is called.
TEST(AudioComponents, ASourceTakesItsSettingsPlaysOnAwakeAndFollowsItsObject) {
    Rig r(json::array({sourceObject("Loop",
                                    {{"clip", "engine_idle"}, {"loop", true}, {"volume", 0.4}, {"pitch", 1.5},
                                     {"spatialBlend", 1}, {"minDistance", 3}, {"outputAudioMixerGroup", "Music"}},
                                    {1, 2, 3}),
                       sourceObject("Quiet", {{"clip", "click.wav"}, {"playOnAwake", false}})}));
    const audio::SourceDef& d = r.def("Loop");
    ASSERT_NE(r.audio().clipInfo(d.clip), nullptr);
    EXPECT_EQ(r.audio().clipInfo(d.clip)->name, "engine_idle");
    EXPECT_TRUE(d.loop);
    EXPECT_EQ(d.volume, 0.4f);
    EXPECT_EQ(d.pitch, 1.5f);
    EXPECT_EQ(d.spatialBlend, 1.0f);
    EXPECT_EQ(d.minDistance, 3.0f);
    EXPECT_EQ(r.audio().mixer().groupName(d.group), "Music");
    EXPECT_TRUE(r.source("Loop")->isPlaying());
    EXPECT_FALSE(r.source("Quiet")->isPlaying());

    r.object("Loop")->setPosition({5, 0, -2});
    // The new position is checked in the source's settings after a frame has run, since the frame
    // is what carries object positions over to the audio side.
    r.e.frame(0.02f);
    EXPECT_EQ(r.def("Loop").position, (Vec3{5, 0, -2}));
    // The Background parameter sets the Music group's gain.
    r.audio().setFloat("Background", -20);
    // Volume 0.4 times the Music gain of 0.1 at -20 dB gives 0.04. The expected figure has no
    // factor for distance, although the source is fully spatial.
    EXPECT_NEAR(r.audio().effectiveGain(r.source("Loop")->sourceId()), 0.04f, 1e-5f);

    r.source("Quiet")->play();
    EXPECT_TRUE(r.source("Quiet")->isPlaying());
    // Switched off: stops; on again: plays on awake.
    r.object("Loop")->setActive(false);
    EXPECT_FALSE(r.source("Loop")->isPlaying());
    r.object("Loop")->setActive(true);
    EXPECT_TRUE(r.source("Loop")->isPlaying());
}

// Both listeners are active at first, and Cam wins because it comes first in the scene. Other
// takes over in the frame after Cam is switched off.
TEST(AudioComponents, TheFirstActiveListenerPlacesTheEars) {
    Rig r(json::array({{{"name", "Cam"}, {"position", {0, 4, -6}}, {"rotation", {0, 90, 0}},
                        {"components", {{{"type", "AudioListener"}}}}},
                       {{"name", "Other"}, {"position", {9, 9, 9}}, {"components", {{{"type", "AudioListener"}}}}}}));
    r.e.frame(0.02f);
    EXPECT_EQ(r.audio().listener().position, (Vec3{0, 4, -6}));
    // A yaw of 90 degrees brings forward onto the x axis; the tolerance covers rounding in the
    // rotation.
    EXPECT_NEAR(r.audio().listener().forward.x, 1.0f, 1e-5f);
    r.object("Cam")->setActive(false);
    r.e.frame(0.02f);
    EXPECT_EQ(r.audio().listener().position, (Vec3{9, 9, 9}));
}

TEST(AudioComponents, DestroyedSourcesGoBackToThePoolAndFramesDoNotAllocate) {
    Rig r(json::array({sourceObject("A", {{"clip", "engine_run"}, {"loop", true}, {"spatialBlend", 1}}),
                       sourceObject("B", {{"clip", "engine_idle"}, {"loop", true}}),
                       {{"name", "Ears"}, {"components", {{{"type", "AudioListener"}}}}}}));
    // Read while A and B both hold a source, so destroying A must raise the count by exactly one.
    const int freeBefore = r.audio().freeSourceCount();
    // One frame runs before counting starts, so that one-time setup in the first frame is not
    // charged to the loop.
    r.e.frame(0.02f);
    {
        bvtest::AllocationCounter count;
        // Position and volume are changed on every pass, so the count covers passing on new
        // settings and not just idle frames. The volume cycles from 0.0 to 0.9.
        for (int i = 0; i < 50; ++i) {
            r.object("A")->setPosition({float(i), 0, 0});
            r.source("B")->setVolume(float(i % 10) / 10.0f);
            r.e.frame(0.02f);
        }
        EXPECT_EQ(count.count(), 0);
    }
    r.e.scene()->destroy(r.object("A"));
    r.e.frame(0.02f);
    EXPECT_EQ(r.audio().freeSourceCount(), freeBefore + 1);
}

TEST(AudioComponents, ClipNamesStayInTheSoundsFolderAndMixersAreChecked) {
    // Followed as a path, this would lead back into a folder called sounds, and ram_hit is a real
    // clip. The refusal therefore has to come from the form of the name, not from a missing file.
    Rig r(json::array({sourceObject("Escape", {{"clip", "../sounds/ram_hit"}})}));
    EXPECT_FALSE(r.def("Escape").clip.valid());
    EXPECT_NO_THROW(Rig(json::array(), {{"audioMixer", "Standard"}}));
    // The unknown mixer name has to surface as a SceneError out of the Rig constructor, while the
    // scene is being loaded.
    EXPECT_THROW(Rig(json::array(), {{"audioMixer", "Studio"}}), SceneError);
}

TEST(AudioComponents, ClipsAreLoadedWithTheFirstSceneAndLookedUpByNameWithoutAllocating) {
    struct Warnings {
        std::vector<std::string> lines;
        // Static, because the log takes a plain function and hands the object back through the
        // untyped pointer.
        static void sink(bool, std::string_view l, void* u) { static_cast<Warnings*>(u)->lines.emplace_back(l); }
    } warnings;
    log::setForced(true);
    // Set before the Rig is built, so a warning during scene loading would also be caught and
    // would spoil the exact count of one below.
    log::setSink(&Warnings::sink, &warnings);
    Rig r(json::array());
    AudioScene& a = *AudioScene::of(*r.e.scene());
    std::vector<audio::ClipId> first;
    // Reserved outside the counted block; otherwise growth of this vector would show up as
    // allocations of the lookup.
    first.reserve(8);
    {
        // Reading a file from disk would allocate.
        bvtest::AllocationCounter count;
        for (const char* name : {"ram_hit", "bounce", "pickup", "music", "engine_run"}) first.push_back(a.clip(name));
        // The extension does not matter: both spellings must give the same id.
        EXPECT_EQ(a.clip("ram_hit.wav"), first[0]);
        EXPECT_EQ(count.count(), 0);
    }
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i].valid()) << i;

    // A name that is not in the folder: one look on disk, one warning, then remembered.
    EXPECT_FALSE(a.clip("no_such_clip").valid());
    EXPECT_EQ(warnings.lines.size(), 1u);
    {
        bvtest::AllocationCounter count;
        // Asked with the extension this time, yet it must hit the remembered miss: another look on
        // disk would allocate, and another warning would make two lines.
        EXPECT_FALSE(a.clip("no_such_clip.wav").valid());
        EXPECT_EQ(count.count(), 0);
    }
    EXPECT_EQ(warnings.lines.size(), 1u);
    // The log holds a pointer to a local object, so it is detached before the test ends. A fatal
    // assertion placed above this line would return early and skip it.
    log::setSink(nullptr, nullptr);
    log::setForced(false);

    // The next scene of the same run has the same clips without loading them again.
    r.e.setScene(loadSceneJson(r.e, "Next", {{"objects", json::array()}}, "next scene"));
    AudioScene& b = *AudioScene::of(*r.e.scene());
    // Counting begins after the second scene is loaded, so it measures only the lookups. Equal ids
    // show that the clips are shared between the scenes.
    bvtest::AllocationCounter count;
    EXPECT_EQ(b.clip("ram_hit"), first[0]);
    EXPECT_EQ(b.clip("engine_run"), first[4]);
    EXPECT_EQ(count.count(), 0);
}

}  // namespace
}  // namespace bv
