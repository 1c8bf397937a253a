// Scenes built to crash or stall the loader: deep nesting, template fan-out, huge values, timers
// without a delay. Each must end in a SceneError naming the file and the object, quickly, in
// every build (the asan preset included, where stack frames are several times larger).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/core/basic.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "test_support.h"

using namespace bv;
using bvtest::Assets;
using bvtest::Probe;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// `depth` objects, each the only child of the one before, as text (a json value that deep
// would be built and torn down by recursion in the test itself).
std::string childChain(int depth) {
    std::string s;
    // Opens the objects one inside another and leaves each children list open, to be closed in one
    // go at the end.
    for (int i = 0; i < depth; ++i) s += R"({"name":"N)" + std::to_string(i) + R"(","children":[)";
    // The innermost object has no children, so the list opened for it is cut off again. This needs
    // a depth of at least 1: with 0 the string is empty, the position wraps round and erase
    // throws.
    s.erase(s.size() - std::string(R"(,"children":[)").size());
    s += "}";
    // The innermost object was closed above; the other depth - 1 need their list and themselves
    // closed. For depth 2 the result is {"name":"N0","children":[{"name":"N1"}]}.
    for (int i = 1; i < depth; ++i) s += "]}";
    return s;
}

// Wraps inner in depth arrays, so nested(2) is [[1]]. The text of inner goes in as it is, which
// means a string must bring its own quotes.
std::string nested(int depth, const std::string& inner = "1") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

// Pastes the text between the brackets unparsed, so a caller can pass one object or several
// separated by commas.
std::string sceneOf(const std::string& objects) { return R"({"objects": [)" + objects + "]}"; }

// One scene that must be refused. The name becomes the test's name, write fills an empty asset
// folder, and each string of mustMention has to occur somewhere in the error message.
struct LimitCase {
    const char* name;
    std::function<void(const Assets&)> write;  // writes scenes/S.json and any templates
    std::vector<std::string> mustMention;
};

class SceneLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SceneLimits, EndInAClearErrorNamingFileAndObject) {
    Engine e;
    // The cases name Probe and RandomHopper as component types. Both must be known before the
    // load, or it would stop at an unknown type instead of at the limit under test.
    registerTypes<Probe>();
    registerBasicTypes();
    Assets a;
    e.setAssetRoot(a.root.string());
    GetParam().write(a);
    try {
        e.loadScene("S");
        // FAIL returns from the test, so it is reached only when loadScene came back without
        // throwing. An exception of another type is not caught here and fails the test as well.
        FAIL() << "the scene loaded";
    } catch (const SceneError& err) {
        std::string msg = err.what();
        for (const auto& m : GetParam().mustMention) EXPECT_NE(msg.find(m), std::string::npos) << msg;
        // Quoted input is shortened: no message carries a whole file, name or value.
        EXPECT_LT(msg.size(), 1000u) << msg.substr(0, 2000);
    }
}

// GoogleTest builds the test names from the lambda at the end, so case names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneLimits,
    ::testing::Values(
        LimitCase{"childrenTenThousandDeep",
                  [](const Assets& a) { a.write("scenes/S.json", sceneOf(childChain(10000))); },
                  {"S.json", "N0/N1/", "N63", "children", "objects nest deeper than 64 levels"}},
        LimitCase{"childrenOneLevelPastTheLimit",
                  [](const Assets& a) { a.write("scenes/S.json", sceneOf(childChain(65))); },
                  {"S.json", "N63", "deeper than 64"}},
        LimitCase{"fieldValueHundredThousandDeep",
                  [](const Assets& a) {
                      // The field wants an integer, so an array is wrong at any depth. The message
                      // must still be the one about nesting, which shows that the depth is checked
                      // before the value is read or quoted.
                      a.write("scenes/S.json",
                              sceneOf(R"({"name": "Holder", "components": [{"type": "Probe", "count": )" +
                                      nested(100000) + "}]}"));
                  },
                  {"S.json", "Holder", "Probe.count", "nests deeper than 32 levels"}},
        LimitCase{"rotationObjectWithADeepPart",
                  [](const Assets& a) {
                      // The outer object and its w are fine; only x is deep, so the check has to
                      // look inside the parts of a rotation.
                      a.write("scenes/S.json",
                              sceneOf(R"({"name": "Turned", "rotation": {"w": 1, "x": )" + nested(100000) + "}}"));
                  },
                  {"S.json", "Turned", "rotation", "deeper than 32"}},
        LimitCase{"settingsHundredThousandDeep",
                  [](const Assets& a) {
                      // Settings belong to no object, so the message names the section where other
                      // cases name an object path.
                      a.write("scenes/S.json", R"({"settings": {"gravity": )" + nested(100000) + R"(}, "objects": []})");
                  },
                  {"S.json", "settings", "deeper than 32"}},
        LimitCase{"wrongValueIsQuotedShort",
                  [](const Assets& a) {
                      // Thirty levels stay under the limit of 32, so the type check is what
                      // answers. The array it quotes holds 100000 characters and has to be cut off
                      // with "...".
                      a.write("scenes/S.json", sceneOf(R"({"name": "Holder", "components": [{"type": "Probe", "count": )" +
                                                       nested(30, "\"" + std::string(100000, 'x') + "\"") + "}]}"));
                  },
                  {"S.json", "Holder", "Probe.count", "expected an integer, got array [[[[", "..."}},
        LimitCase{"longUnknownKeyIsQuotedShort",
                  [](const Assets& a) {
                      // For an overlong key the message gives the start of the key and its length
                      // in bytes.
                      a.write("scenes/S.json", sceneOf(R"({"name": "Holder", ")" + std::string(100000, 'k') + R"(": 1})"));
                  },
                  {"S.json", "Holder", "kkkk", "(100000 bytes)", "unknown key"}},
        LimitCase{"longObjectNameIsShortenedInThePath",
                  [](const Assets& a) {
                      // The fault is in the child, whose path begins with the parent's huge name.
                      // The name is shortened in the middle, so its end and "/Leaf" stay readable.
                      a.write("scenes/S.json", sceneOf(R"({"name": ")" + std::string(100000, 'n') +
                                                       R"(", "children": [{"name": "Leaf", "layer": 99}]})"));
                  },
                  {"S.json", "nnn ... nnn", "nnn/Leaf", "layer", "got 99"}},
        LimitCase{"templateFanOut",
                  [](const Assets& a) {
                      // Seven levels of ten children: ten million objects from a few hundred bytes.
                      for (int level = 0; level < 7; ++level) {
                          // F0 to F5 hold ten references to the next template and F6 holds ten
                          // plain leaves, which gives 10^7 leaves. No file is large and the
                          // nesting is only eight objects deep, so it is the count of expanded
                          // objects that must stop the load.
                          json t = {{"name", "F" + std::to_string(level)}, {"children", json::array()}};
                          for (int k = 0; k < 10; ++k)
                              t["children"].push_back(level == 6 ? json{{"name", "Leaf"}}
                                                                 : json{{"template", "F" + std::to_string(level + 1)}});
                          a.write("templates/F" + std::to_string(level) + ".json", t.dump());
                      }
                      a.write("scenes/S.json", sceneOf(R"({"template": "F0"})"));
                  },
                  {"templates/F", "F0/F1/", "more than 20000 objects with its templates expanded"}},
        LimitCase{"templateIncludesItself",
                  [](const Assets& a) {
                      // The template names itself as its own child, so expansion would not end by
                      // itself; the limit on template depth is what ends it.
                      a.write("templates/Loop.json", R"({"name": "L", "children": [{"template": "Loop"}]})");
                      a.write("scenes/S.json", sceneOf(R"({"template": "Loop"})"));
                  },
                  {"Loop.json", "template", "templates nest deeper than 16 levels"}},
        LimitCase{"templateOfManyComponents",
                  [](const Assets& a) {
                      json t = {{"name", "Busy"}, {"components", json::array()}};
                      // A thousand components per copy and sixty copies make 60000. Fifty copies
                      // reach exactly 50000, so the 51st goes over, while the object count stays
                      // far below its own limit.
                      for (int k = 0; k < 1000; ++k) t["components"].push_back({{"type", "Probe"}});
                      a.write("templates/Busy.json", t.dump());
                      json s = {{"objects", json::array()}};
                      for (int k = 0; k < 60; ++k) s["objects"].push_back({{"template", "Busy"}});
                      a.write("scenes/S.json", s.dump());
                  },
                  {"Busy.json", "Busy", "more than 50000 components"}},
        LimitCase{"templateOfALargeValue",
                  [](const Assets& a) {
                      // The list holds 100000 nulls, and twenty copies make two million field
                      // values from only twenty objects and twenty components, so neither of those
                      // limits can answer first. The extra braces make "components" an array
                      // holding one object.
                      json t = {{"name", "Heavy"},
                                {"components", {{{"type", "Probe"}, {"peers", json(std::vector<std::nullptr_t>(100000))}}}}};
                      a.write("templates/Heavy.json", t.dump());
                      json s = {{"objects", json::array()}};
                      for (int k = 0; k < 20; ++k) s["objects"].push_back({{"template", "Heavy"}});
                      a.write("scenes/S.json", s.dump());
                  },
                  {"Heavy.json", "Heavy", "Probe.peers", "more than 1000000 field values"}},
        LimitCase{"hopperWithoutInterval",
                  [](const Assets& a) {
                      // Zero itself is refused, not just negative values: the interval has to be
                      // above it.
                      a.write("scenes/S.json", sceneOf(R"({"name": "Hop", "components": [{"type": "RandomHopper", "interval": 0}]})"));
                  },
                  {"S.json", "Hop", "RandomHopper.interval", "must be above 0"}},
        LimitCase{"hopperWithNegativeInterval",
                  [](const Assets& a) {
                      a.write("scenes/S.json", sceneOf(R"({"name": "Hop", "components": [{"type": "RandomHopper", "interval": -2.5}]})"));
                  },
                  {"S.json", "Hop", "RandomHopper.interval", "must be above 0", "-2.5"}},
        LimitCase{"integerPastInt",
                  [](const Assets& a) {
                      // This is 2^32, whose low 32 bits are zero. Narrowed to an int without a
                      // range check it would load as a harmless looking 0.
                      a.write("scenes/S.json", sceneOf(R"({"name": "Holder", "components": [{"type": "Probe", "count": 4294967296}]})"));
                  },
                  {"S.json", "Holder", "Probe.count", "from -2147483648 to 2147483647", "4294967296"}},
        LimitCase{"layerPastInt",
                  [](const Assets& a) { a.write("scenes/S.json", sceneOf(R"({"name": "L", "layer": 4294967297})")); },
                  {"S.json", "L", "layer", "4294967297"}},
        LimitCase{"layerThatWrapsToMinusOne",
                  [](const Assets& a) { a.write("scenes/S.json", sceneOf(R"({"name": "L", "layer": 18446744073709551615})")); },
                  {"S.json", "L", "layer", "18446744073709551615"}},
        LimitCase{"sceneIsAFolder",
                  [](const Assets& a) { fs::create_directories(a.root / "scenes" / "S.json"); },
                  {"S.json", "is a folder, not a file"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneLimits, ShippedDepthsAndTheLimitItselfStillLoad) {
    Engine e;
    registerTypes<Probe>();
    Assets a;
    e.setAssetRoot(a.root.string());
    // Takes the limit from the loader's own constant, so the chain is exactly as deep as allowed:
    // N0 to N63 are 64 objects.
    a.write("scenes/S.json", sceneOf(childChain(scene_limits::kMaxObjectDepth)));
    e.loadScene("S");
    GameObject* o = e.scene()->findObject("N63");
    ASSERT_NE(o, nullptr);
    // A path starts at the root object's name, without a leading slash.
    EXPECT_EQ(o->path().substr(0, 9), "N0/N1/N2/");
    // Writes over the first scene's file, so the next loadScene("S") reads this one.
    a.write("scenes/S.json",
            sceneOf(R"({"name": "Holder", "components": [{"type": "Probe", "peers": )" +
                    nested(scene_limits::kMaxValueDepth - 1, "null") + "}]}"));
    // 31 arrays inside the list: deep enough to reach the field's own check, not the limit.
    try {
        e.loadScene("S");
        FAIL() << "a list of lists loaded as a list of references";
    } catch (const SceneError& err) {
        EXPECT_NE(std::string(err.what()).find("expected an object path string"), std::string::npos) << err.what();
    }
}

// In-memory templates, as the scene fuzzer hands them to the loader.
TEST(SceneLimits, TemplatesFromASourceOtherThanFiles) {
    Engine e;
    registerTypes<Probe>();
    auto part = std::make_shared<const json>(json::parse(R"({"name": "Part", "components": [{"type": "Probe", "count": 4}]})"));
    // A source answers with a null pointer for a name it does not know. The lambda holds part by
    // reference, so part must outlive the loads below.
    TemplateSource source = [&](const std::string& name) { return name == "Part" ? part : nullptr; };
    json scene = json::parse(R"({"objects": [{"template": "Part", "name": "P1"}]})");
    // The scene is returned to the caller and is not made the engine's active one. No file is
    // read; "memory.json" is just the file name handed over with the json.
    auto s = loadSceneJson(e, "M", scene, "memory.json", source);
    ASSERT_NE(s->findObject("P1"), nullptr);
    // The scene's name replaces the template's "Part", while the count comes from the template.
    EXPECT_EQ(s->findObject("P1")->getComponent<Probe>()->count, 4);
    json missing = json::parse(R"({"objects": [{"template": "Ghost"}]})");
    try {
        loadSceneJson(e, "M", missing, "memory.json", source);
        FAIL() << "a missing template loaded";
    } catch (const SceneError& err) {
        EXPECT_NE(std::string(err.what()).find("no template 'Ghost'"), std::string::npos) << err.what();
    }
}

// Copies made in play are held to the loader's limits too, and are made without recursion.
TEST(SceneLimits, CopiesThatWouldNestTooDeepOrGrowTooLargeAreRefused) {
    Engine e;
    auto owned = std::make_unique<Scene>(e, "Copies");
    // The reference stays valid after the move below, since moving a unique_ptr hands over the
    // pointer and leaves the Scene where it is.
    Scene& s = *owned;
    GameObject* top = s.createObject("Top");
    GameObject* at = top;
    // Top and D1 to D39 form a single chain of 40 objects, and at ends up on the deepest.
    for (int i = 1; i < 40; ++i) at = s.createObject("D" + std::to_string(i), at);
    e.setScene(std::move(owned));

    GameObject* copy = s.instantiate(*top);  // 40 deep at the root: fine
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->find("D1/D2/D3"), nullptr);
    // 40 more under the 39th level would be 79 deep.
    try {
        s.instantiate(*top, at);
        FAIL() << "a copy nested 79 deep";
    } catch (const SceneError& err) {
        std::string m = err.what();
        EXPECT_NE(m.find("Copies: copying 'Top'"), std::string::npos) << m;
        EXPECT_NE(m.find("deeper than 64 levels"), std::string::npos) << m;
    }
    // A copy of a copy of ... doubles each time, until the scene would pass its object limit.
    GameObject* wide = s.createObject("Wide");
    // Wide starts as 21 objects. Copying it into itself doubles that, so nine copies give 10752,
    // and a tenth would bring 21504 and pass the limit of 20000. Each copy adds one level of
    // depth, so nesting stays far from its limit.
    for (int i = 0; i < 20; ++i) s.createObject("C", wide);
    int copies = 0;
    try {
        // The bound of 100 only keeps the loop finite if the limit does not hold.
        for (; copies < 100; ++copies) s.instantiate(*wide, wide);
        FAIL() << "copies went on to " << s.objectCount() << " objects";
    } catch (const SceneError& err) {
        EXPECT_NE(std::string(err.what()).find("more than 20000 objects"), std::string::npos) << err.what();
    }
    // The refused copy must not leave the scene above the limit.
    EXPECT_LE(s.objectCount(), scene_limits::kMaxObjects);
    EXPECT_GT(copies, 5);
}

}  // namespace
