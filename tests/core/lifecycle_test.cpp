/*
 * Checks when an engine calls component hooks and when destroyed objects leave a scene. The tests
 * build a Scene on its own, hand it to the Engine with setScene, which runs the load and enable
 * hooks of active objects, and then move time on by hand with frame(dt). Results are read from the
 * shared journal, where the exact order of entries matters, or from counters on the components.
 * The scene is moved into the engine, so tests go on using raw pointers to objects that it still
 * owns.
 */
#include <gtest/gtest.h>

#include "platform/core/engine.h"
#include "test_support.h"

using namespace bv;
using bvtest::journal;
using bvtest::Probe;

namespace {

// Labels the probe before setScene is called, so the entries journalled from load onward carry the
// label, as in "a:load".
Probe* addProbe(GameObject* o, const std::string& label) {
    auto* p = o->addComponent<Probe>();
    p->label = label;
    return p;
}

TEST(Lifecycle, EveryLoadRunsBeforeAnyStartAndOffObjectsWait) {
    Engine e;
    // The journal is shared between tests, so entries left by an earlier one would break the exact
    // comparisons below.
    journal().clear();
    auto s = std::make_unique<Scene>(e, "T");
    GameObject* a = s->createObject("A");
    GameObject* b = s->createObject("B");
    GameObject* off = s->createObject("Off");
    // Child is not switched off itself; it is inactive because its parent is.
    GameObject* child = s->createObject("Child", off);
    addProbe(a, "a");
    addProbe(b, "b");
    addProbe(child, "c");
    off->setActive(false);
    e.setScene(std::move(s));
    EXPECT_EQ(journal(), (std::vector<std::string>{"a:load", "a:enable", "b:load", "b:enable"}));
    e.frame(0.02f);
    EXPECT_EQ(journal(), (std::vector<std::string>{"a:load", "a:enable", "b:load", "b:enable", "a:start", "b:start"}));

    journal().clear();
    off->setActive(true);  // first switched on: both passes
    e.frame(0.02f);
    EXPECT_EQ(journal(), (std::vector<std::string>{"c:load", "c:enable", "c:start"}));

    journal().clear();
    // No frame runs between these two calls, so setActive itself must journal disable and enable,
    // and load must not repeat.
    off->setActive(false);
    off->setActive(true);  // again: enable only
    EXPECT_EQ(journal(), (std::vector<std::string>{"c:disable", "c:enable"}));
}

TEST(Lifecycle, LoadPassSeesEveryActiveObjectOfTheScene) {
    // A manager early in the scene finds components that come later in its load pass.
    struct Counter : Component {
        BV_COMPONENT(Counter)
        static void describe(TypeBuilder<Counter>&) {}
        std::size_t seen = 0;
        void onLoad() override { seen = scene().findComponents<Probe>().size(); }
    };
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    // The manager is created first, so its onLoad runs before those of the probes it counts: three
    // of the four, as Hidden is inactive.
    auto* c = s->createObject("Manager")->addComponent<Counter>();
    for (int i = 0; i < 3; ++i) addProbe(s->createObject("K" + std::to_string(i)), "k");
    GameObject* hidden = s->createObject("Hidden");
    addProbe(hidden, "h");
    hidden->setActive(false);
    e.setScene(std::move(s));
    EXPECT_EQ(c->seen, 3u);
}

TEST(Lifecycle, DisabledComponentSkipsUpdatesButObjectStaysOn) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    auto* p = addProbe(s->createObject("A"), "a");
    e.setScene(std::move(s));
    e.frame(0.02f);
    e.frame(0.02f);
    EXPECT_EQ(p->updates, 2);
    p->setEnabled(false);
    e.frame(0.02f);
    EXPECT_EQ(p->updates, 2);
    p->setEnabled(true);
    e.frame(0.02f);
    EXPECT_EQ(p->updates, 3);
}

// The scene calls a per-frame hook only on classes that have it, in scene order, also when
// the class has it from a base between it and Component.
TEST(Lifecycle, HooksRunWhereTheClassHasThemInSceneOrder) {
    // Has no type macro of its own; Inherits carries one and must pick up physicsStep from here.
    struct Stepping : Component {
        void physicsStep() override { journal().push_back(gameObject().name() + ":step"); }
    };
    struct Inherits : Stepping {
        BV_COMPONENT(Inherits)
        static void describe(TypeBuilder<Inherits>&) {}
    };
    struct LateOnly : Component {
        BV_COMPONENT(LateOnly)
        static void describe(TypeBuilder<LateOnly>&) {}
        void afterUpdate() override { journal().push_back(gameObject().name() + ":late"); }
    };
    struct Nothing : Component {
        BV_COMPONENT(Nothing)
        static void describe(TypeBuilder<Nothing>&) {}
    };
    EXPECT_EQ(Nothing::staticType().hooks, 0u);
    EXPECT_EQ(Inherits::staticType().hooks, unsigned(ComponentType::kPhysicsStep));
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    GameObject* a = s->createObject("A");
    a->addComponent<LateOnly>();
    a->addComponent<Nothing>();
    s->createObject("B", a)->addComponent<Inherits>();
    s->createObject("C")->addComponent<LateOnly>();
    e.setScene(std::move(s));
    journal().clear();
    e.frame(0.02f);
    // Physics steps come before late updates across the whole scene, so B:step is first although A
    // precedes B; the late pass then goes A, C.
    EXPECT_EQ(journal(), (std::vector<std::string>{"B:step", "A:late", "C:late"}));
}

TEST(Lifecycle, DestroyNowAndAfterDelay) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    GameObject* a = s->createObject("A");
    GameObject* b = s->createObject("B");
    s->createObject("BChild", b);
    Scene* sp = s.get();
    e.setScene(std::move(s));
    sp->destroy(a);
    EXPECT_NE(sp->findObject("A"), nullptr);  // gone at the end of the frame
    e.frame(0.1f);
    EXPECT_EQ(sp->findObject("A"), nullptr);
    sp->destroy(b, 1.0f);
    for (int i = 0; i < 9; ++i) e.frame(0.1f);
    EXPECT_NE(sp->findObject("B"), nullptr);
    // Nine frames make 0.9 s. The tenth lands about on 1.0, where the rounding of summed 0.1f
    // could matter, so an eleventh follows.
    e.frame(0.1f);
    e.frame(0.1f);
    EXPECT_EQ(sp->findObject("B"), nullptr);
    EXPECT_EQ(sp->findObject("BChild"), nullptr);
    EXPECT_EQ(sp->objectCount(), 0u);
}

}  // namespace
