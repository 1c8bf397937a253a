/*
 * Loads small JSON scenes and checks the objects, components and references that come out, and the
 * errors that bad scenes give. Most tests go through Loaded: they write files into its asset
 * folder, load by scene name and inspect the engine's active scene. Others cover when a requested
 * scene replaces the running one, and reach component operations and fields by name. Component
 * types must be registered before a scene that names them is loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "test_support.h"

using namespace bv;
using bvtest::Assets;
using bvtest::Probe;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An engine whose asset root is a test folder. Probe is registered here, so scenes can name it
// straight away; files have to be written before the load that reads them.
struct Loaded {
    Engine e;
    Assets a;
    Loaded() {
        registerTypes<Probe>();
        e.setAssetRoot(a.root.string());
    }
};

TEST(Scene, PathsTypesAndReferencesResolveAtLoad) {
    Loaded l;
    // User points at B in three ways with the same path: as an object (peer), as the Probe on it
    // (other) and as the target of an event. The leading slash makes the path start at the scene's
    // top.
    l.a.write("scenes/S.json", R"({"objects": [
      {"name": "Root", "children": [
        {"name": "A", "children": [{"name": "B", "components": [{"type": "Probe", "label": "deep"}]}]},
        {"name": "Off", "active": false, "components": [{"type": "Probe", "label": "off"}]}]},
      {"name": "User", "components": [{"type": "Probe", "peer": "/Root/A/B", "other": "/Root/A/B",
                                       "events": [{"target": "/Root/A/B", "component": "Probe", "op": "Add", "arg": 3}]}]}
    ]})");
    l.e.loadScene("S");
    Scene& s = *l.e.scene();
    GameObject* root = s.findObject("Root");
    ASSERT_NE(root, nullptr);
    GameObject* b = root->find("A/B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s.findPath("/Root/A/B"), b);
    // Each ".." climbs one level: from B to A, then to Root.
    EXPECT_EQ(b->find("../.."), root);
    EXPECT_EQ(b->path(), "Root/A/B");
    auto* user = s.findObject("User")->getComponent<Probe>();
    EXPECT_EQ(user->peer, b);
    EXPECT_EQ(user->other, b->getComponent<Probe>());
    // The event calls Add with 3 on B's probe, whose count starts at 0.
    user->events.invoke();
    EXPECT_EQ(b->getComponent<Probe>()->count, 3);
    // The search upward begins with the object itself, so B finds its own probe.
    EXPECT_EQ(b->getComponentInParent<Probe>(), b->getComponent<Probe>());
    EXPECT_EQ(root->getComponentInChildren<Probe>()->label, "deep");
    // Three probes exist, on B, Off and User; the one on the inactive object counts only when
    // asked for.
    EXPECT_EQ(s.findComponents<Probe>().size(), 2u);        // "off" is skipped
    EXPECT_EQ(s.findComponents<Probe>(true).size(), 3u);
}

TEST(Scene, ListsOfReferencesResolveEveryElement) {
    Loaded l;
    json scene = {{"objects", json::array()}};
    json paths = json::array();
    for (int i = 0; i < 40; ++i) {
        scene["objects"].push_back({{"name", "T" + std::to_string(i)}});
        paths.push_back("/T" + std::to_string(i));
    }
    // The extra braces make "components" an array with one object in it.
    scene["objects"].push_back({{"name", "User"}, {"components", {{{"type", "Probe"}, {"peers", paths}}}}});
    l.a.write("scenes/S.json", scene.dump());
    l.e.loadScene("S");
    auto* p = l.e.scene()->findObject("User")->getComponent<Probe>();
    ASSERT_EQ(p->peers.size(), 40u);
    // Order counts as well as content: element i must be the object named T followed by i.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p->peers[std::size_t(i)], l.e.scene()->findObject("T" + std::to_string(i)));
}

TEST(Scene, TemplatesWithOverridesAndDeepCopies) {
    Loaded l;
    // "Part" has no leading slash, so it is looked up from the object that holds the component.
    // That way two copies of the template each find their own Part.
    l.a.write("templates/Thing.json", R"({"name": "Thing", "components": [{"type": "Probe", "label": "t", "peer": "Part"}],
      "children": [{"name": "Part", "position": [0, 1, 0], "components": [{"type": "Probe", "label": "part", "count": 1}]}]})");
    l.a.write("scenes/S.json", R"({"objects": [
      {"template": "Thing", "name": "One", "position": [5, 0, 0]},
      {"template": "Thing", "name": "Two", "overrides": [{"path": "Part", "components": {"Probe": {"count": 7}}}]}
    ]})");
    l.e.loadScene("S");
    Scene& s = *l.e.scene();
    GameObject* one = s.findObject("One");
    GameObject* two = s.findObject("Two");
    ASSERT_TRUE(one && two);
    // One keeps the template's count of 1: the override on Two must not leak into the shared
    // template.
    EXPECT_EQ(one->find("Part")->getComponent<Probe>()->count, 1);
    EXPECT_EQ(two->find("Part")->getComponent<Probe>()->count, 7);
    EXPECT_EQ(one->getComponent<Probe>()->peer, one->find("Part"));
    // Position includes the parent's: (5,0,0) from One plus Part's own (0,1,0).
    EXPECT_EQ(one->find("Part")->position(), Vec3(5, 1, 0));

    GameObject* copy = s.instantiate(*one);
    EXPECT_NE(copy, one);
    EXPECT_EQ(copy->name(), "One");
    GameObject* copiedPart = copy->find("Part");
    ASSERT_NE(copiedPart, nullptr);
    EXPECT_NE(copiedPart, one->find("Part"));
    // References inside the copied tree point into the copy.
    EXPECT_EQ(copy->getComponent<Probe>()->peer, copiedPart);
    EXPECT_EQ(copiedPart->getComponent<Probe>()->label, "part");
    EXPECT_EQ(copy->position(), one->position());
}

// One scene text that must fail to load, with the strings its error must contain. Strings such as
// ": A:" check that the object's path stands as its own part of the message.
struct BadCase {
    const char* name;
    const char* scene;
    std::vector<const char*> mustMention;
};

class SceneErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(SceneErrors, NameFileObjectAndField) {
    Loaded l;
    l.a.write("scenes/Bad.json", GetParam().scene);
    try {
        l.e.loadScene("Bad");
        FAIL() << "loaded a bad scene";
    } catch (const SceneError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("Bad.json"), std::string::npos) << msg;
        for (const char* m : GetParam().mustMention) EXPECT_NE(msg.find(m), std::string::npos) << msg;
    }
}

// The case names become test names, so GoogleTest needs them unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SceneErrors,
    ::testing::Values(
        BadCase{"malformed", R"({"objects": [ {"name": "A",, } ]})", {"malformed JSON"}},
        BadCase{"unknownType", R"({"objects": [{"name": "A", "children": [{"name": "B", "components": [{"type": "Nope"}]}]}]})",
                {"A/B", "unknown component type 'Nope'"}},
        BadCase{"unknownField", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "colour": 1}]}]})",
                {": A:", "Probe", "colour", "unknown field"}},
        BadCase{"wrongType", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "count": "three"}]}]})",
                {": A:", "Probe.count", "integer"}},
        BadCase{"unresolvedRef", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "peer": "/Nowhere"}]}]})",
                {": A:", "Probe.peer", "/Nowhere"}},
        BadCase{"badOp", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "events": [{"component": "Probe", "op": "Explode"}]}]}]})",
                {"Probe.events", "Explode"}},
        BadCase{"badVector", R"({"objects": [{"name": "A", "position": [1, 2]}]})", {": A:", "position"}},
        BadCase{"missingTemplate", R"({"objects": [{"template": "Ghost"}]})", {"Ghost"}},
        BadCase{"noName", R"({"objects": [{"components": []}]})", {"name"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scene, UnsafeSceneNamesAreRefused) {
    Loaded l;
    for (const char* n : {"../etc/passwd", "a/b", "", "x.json", "Level 1"}) {
        // None of these files exist, so a load would fail anyway; this check shows that the name
        // itself is refused. The list covers path separators, an empty name, a dot and a space.
        EXPECT_FALSE(isValidSceneName(n)) << n;
        EXPECT_THROW(l.e.loadScene(n), SceneError) << n;
    }
    EXPECT_TRUE(isValidSceneName("DadeVevuvLevel1"));
}

TEST(Scene, AsyncLoadReplacesAtTheNextFrame) {
    Loaded l;
    l.a.write("scenes/One.json", R"({"objects": [{"name": "A"}]})");
    l.a.write("scenes/Two.json", R"({"objects": [{"name": "B"}]})");
    l.e.loadScene("One");
    l.e.loadSceneAsync("Two");
    // The request alone changes nothing; the running scene stays until a frame has been run.
    EXPECT_EQ(l.e.activeSceneName(), "One");
    l.e.frame(0.02f);
    EXPECT_EQ(l.e.activeSceneName(), "Two");
    EXPECT_NE(l.e.scene()->findObject("B"), nullptr);
}

TEST(Scene, LoadAskedForInsideAFrameHappensAtItsEnd) {
    // A button press that loads a scene at once must not tear down the scene it runs in.
    struct Loader : Component {
        BV_COMPONENT(Loader)
        static void describe(TypeBuilder<Loader>&) {}
        int updatesAfterLoad = 0;
        bool asked = false;
        void update() override {
            if (asked) ++updatesAfterLoad;
            asked = true;
            // Called from inside frame(), so the load has to wait: replacing the scene here would
            // destroy this component while its own update runs.
            engine().loadScene("Two");
            EXPECT_EQ(engine().activeSceneName(), "One");  // still here for the rest of the frame
        }
    };
    Loaded l;
    l.a.write("scenes/One.json", R"({"objects": [{"name": "A"}]})");
    l.a.write("scenes/Two.json", R"({"objects": [{"name": "B"}]})");
    l.e.loadScene("One");
    // Loader is not registered, so the scene file could not name it; it is added in code once the
    // scene is loaded.
    l.e.scene()->findObject("A")->addComponent<Loader>();
    l.e.frame(0.02f);
    EXPECT_EQ(l.e.activeSceneName(), "Two");
    EXPECT_NE(l.e.scene()->findObject("B"), nullptr);
}

// A class whose scene name is spelled differently from the class.
struct SceneSpelt : Component {
    // The second argument is the name used for lookup and in scene files.
    BV_COMPONENT_AS(SceneSpelt, "SceneSpeltOld")
    static void describe(TypeBuilder<SceneSpelt>& t) { t.field("levelNum", &SceneSpelt::level); }
    int level = 0;
};

TEST(Scene, AComponentIsKnownByItsSceneNameNotItsClassName) {
    registerTypes<SceneSpelt>();
    EXPECT_EQ(findComponentType("SceneSpelt"), nullptr);
    Loaded l;
    // Both names in the file differ from the code: the type is found as "SceneSpeltOld" and
    // levelNum fills the member level.
    l.a.write("scenes/Spelt.json", R"({"objects": [{"name": "A", "components": [{"type": "SceneSpeltOld", "levelNum": 4}]}]})");
    l.e.loadScene("Spelt");
    auto* c = l.e.scene()->findObject("A")->getComponent<SceneSpelt>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->level, 4);
    EXPECT_EQ(c->type().name, "SceneSpeltOld");
}

TEST(Scene, SceneOpsBindByName) {
    Loaded l;
    auto s = std::make_unique<Scene>(l.e, "T");
    auto* p = s->createObject("A")->addComponent<Probe>();
    l.e.setScene(std::move(s));
    // callOp reports whether the type has an operation of that name; an unknown name gives false
    // and does not throw. Bump adds 1 and Add adds 4, hence the count of 5 below.
    EXPECT_TRUE(callOp(*p, "Bump"));
    EXPECT_TRUE(callOp(*p, "Add", 4));
    EXPECT_TRUE(callOp(*p, "Rename", std::string("x")));
    EXPECT_FALSE(callOp(*p, "Missing"));
    EXPECT_EQ(p->count, 5);
    EXPECT_EQ(p->label, "x");
    setField(*p, "speed", json(2.5));
    EXPECT_FLOAT_EQ(p->speed, 2.5f);
    // A value of the wrong json type throws, unlike the unknown operation above.
    EXPECT_THROW(setField(*p, "speed", json("fast")), FieldError);
}

}  // namespace
