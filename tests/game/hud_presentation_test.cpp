// Floating "+n" labels and the jiggler.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "frontend/hud_text.h"
#include "frontend/jiggler.h"
#include "app/app.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "support/alloc_count.h"

using namespace bv;

namespace {

// 1/16 s frames keep game time exact.
constexpr float kFrame = 0.0625f;

// A kart carrying HudText, and a switched-off pattern label standing outside it as an object of
// its own. The pattern's text, size and green colour are values the labels visibly change, so the
// tests can tell a label from its pattern.
struct LabelRig {
    Engine e;
    HudText* hud = nullptr;
    GameObject* pattern = nullptr;
    LabelRig() {
        app::registerAllTypes();
        auto s = std::make_unique<Scene>(e, "HudTest");
        GameObject* kart = s->createObject("Kart");
        kart->setPosition({3, 1, 2});
        hud = kart->addComponent<HudText>();
        pattern = s->createObject("LevelLabel");
        pattern->setLocalPosition({0, 2, 0});
        auto* text = pattern->addComponent<Text>();
        text->text = "pattern";
        text->fontSize = 40;
        text->color = Color{0, 1, 0, 1};
        pattern->addComponent<SmallLevelText>();
        pattern->setActive(false);
        hud->hudText = pattern;
        e.setScene(std::move(s));
        // Runs the scene's first frame here, so labels made by a test join a scene that is already
        // running.
        e.frame(kFrame);
    }
    // Labels become children of the kart while the pattern is not one, so the child count is the
    // label count. Hidden pooled labels are counted too.
    std::size_t labels() const { return hud->gameObject().children().size(); }
};

TEST(HudLabel, HudShowsOneLabelReadingPlusTheNumber) {
    LabelRig r;
    // Called by operation name, as a scene binding would; the second label below goes through the
    // method directly.
    ASSERT_TRUE(callOp(*r.hud, "HUD", OpArg{2}));
    ASSERT_EQ(r.labels(), 1u);
    GameObject* label = r.hud->gameObject().children()[0];
    EXPECT_TRUE(label->activeInHierarchy());
    EXPECT_EQ(label->getComponent<Text>()->text, "+2");
    EXPECT_EQ(r.pattern->getComponent<Text>()->text, "pattern");  // the pattern is untouched
    EXPECT_FALSE(r.pattern->activeSelf());
    r.hud->HUD(12);
    ASSERT_EQ(r.labels(), 2u);
    EXPECT_EQ(r.hud->gameObject().children()[1]->getComponent<Text>()->text, "+12");
}

TEST(HudLabel, RisesShrinksTurnsRedFadesAndIsGoneAfterItsLifetime) {
    LabelRig r;
    GameObject* label = r.hud->showLabel(3);
    // With the label turned, a rise along the world's up would show in y and one along its own up
    // in x, so the two can't be confused.
    label->setLocalEulerAngles({0, 0, 90});  // its own up now points to world -x
    Vec3 start = label->position();
    auto* text = label->getComponent<Text>();
    auto* small = label->getComponent<SmallLevelText>();
    // First frame at k = 1; the label is destroyed at the end of the frame in which 0.8 s have
    // passed since its first frame: 0.8 / (1/16) = 12.8, so it still shows after frame 13.
    for (int k = 1; k <= 13; ++k) {
        r.e.frame(kFrame);
        ASSERT_EQ(r.labels(), 1u) << k;
        float t = kFrame * float(k);
        // The timer already holds one frame's time after the first frame, so a label ages in the
        // very frame it first runs.
        EXPECT_FLOAT_EQ(small->timer, t);
        // The size drops by one per frame whatever the frame's length: 40 becomes 27 after 13
        // frames.
        EXPECT_EQ(text->fontSize, 40 - k);
        EXPECT_EQ(text->color.r, 1.0f);
        EXPECT_EQ(text->color.g, 0.0f);
        EXPECT_EQ(text->color.b, 0.0f);
        // Opacity is one minus the age in seconds, so at frame 13 it is 1 - 0.8125 = 0.1875. The
        // label goes before it is fully clear.
        EXPECT_NEAR(text->color.a, 1.0f - t, 1e-6f);
        Vec3 moved = label->position() - start;
        // It rises 1.5 units per second: at frame 13 that is 1.5 × 0.8125, about 1.22 units along
        // world -x.
        EXPECT_NEAR(moved.x, -1.5f * t, 1e-4f);
        EXPECT_NEAR(moved.y, 0.0f, 1e-4f);
    }
    // Frame 13 came 12/16 = 0.75 s after the first and frame 14 comes 13/16 = 0.8125 s after it,
    // the first to pass 0.8 s.
    r.e.frame(kFrame);
    EXPECT_EQ(r.labels(), 0u);
}

TEST(HudLabel, TwoLabelsRiseAndFadeOnTheirOwnTimers) {
    LabelRig r;
    GameObject* first = r.hud->showLabel(1);
    for (int i = 0; i < 5; ++i) r.e.frame(kFrame);  // 0.3125 s later
    GameObject* second = r.hud->showLabel(1);
    r.e.frame(kFrame);
    EXPECT_FLOAT_EQ(first->getComponent<SmallLevelText>()->timer, 6 * kFrame);
    EXPECT_FLOAT_EQ(second->getComponent<SmallLevelText>()->timer, kFrame);
    // Both labels start from the same place above the kart, so the one with six frames behind it
    // stands higher than the one with a single frame.
    EXPECT_GT(first->position().y, second->position().y);
    for (int i = 0; i < 7; ++i) r.e.frame(kFrame);  // the first reaches 13 frames
    EXPECT_EQ(r.labels(), 2u);
    // Frame 14 for the first label, but only frame 9 for the second, which must stay.
    r.e.frame(kFrame);
    ASSERT_EQ(r.labels(), 1u);
    EXPECT_EQ(r.hud->gameObject().children()[0], second);
    // Five more frames bring the second label from 9 to its own 14th.
    for (int i = 0; i < 5; ++i) r.e.frame(kFrame);
    EXPECT_EQ(r.labels(), 0u);
}

TEST(HudLabel, FontStopsShrinkingAtZero) {
    LabelRig r;
    GameObject* label = r.hud->showLabel(1);
    label->getComponent<Text>()->fontSize = 3;
    // Three frames take the size from 3 to 0. The other three would take it to -3 if nothing
    // stopped it.
    for (int i = 0; i < 6; ++i) r.e.frame(kFrame);
    EXPECT_EQ(label->getComponent<Text>()->fontSize, 0);
}

TEST(HudLabel, APooledLabelIsReusedHiddenAtTheEndOfItsLifeAndShownWithoutAllocating) {
    LabelRig r;
    r.hud->pool = 2;
    // The rig loaded its scene before pool was set, so the load step has to run again to make the
    // two labels.
    r.hud->onLoad();  // as the load pass would, with the pool size a scene gives
    ASSERT_EQ(r.labels(), 2u);
    for (GameObject* l : r.hud->gameObject().children()) EXPECT_FALSE(l->activeSelf());

    GameObject* first = nullptr;
    {
        // The counter lives only in this block, around the one call that must not allocate; the
        // frames and checks further down stay out of the count.
        bvtest::AllocationCounter count;
        first = r.hud->showLabel(1);
        EXPECT_EQ(count.count(), 0);
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(r.labels(), 2u);  // no copy made
    EXPECT_TRUE(first->activeSelf());
    EXPECT_EQ(first->getComponent<Text>()->text, "+1");
    const Vec3 start = first->position();
    // Shown for as long as a copy lives (13 frames of 1/16 s), then switched off, not destroyed.
    for (int k = 1; k <= 13; ++k) {
        r.e.frame(kFrame);
        ASSERT_TRUE(first->activeSelf()) << k;
    }
    EXPECT_GT(first->position().y, start.y);
    EXPECT_EQ(first->getComponent<Text>()->fontSize, 40 - 13);
    // The 14th frame, the same one in which an unpooled copy would be destroyed.
    r.e.frame(kFrame);
    EXPECT_FALSE(first->activeSelf());
    EXPECT_EQ(r.labels(), 2u);

    // Shown again: back at the pattern's place, size and colour, on a new life.
    GameObject* again = r.hud->showLabel(7);
    EXPECT_EQ(again->getComponent<Text>()->text, "+7");
    EXPECT_EQ(again->getComponent<Text>()->fontSize, 40);
    // The first life moved the label upwards, so its place has to be copied from the pattern again
    // and not merely left alone.
    EXPECT_EQ(again->localPosition(), r.pattern->localPosition());
    // Opacity follows the timer, so one left over from the first life would start this label
    // almost faded out.
    EXPECT_FLOAT_EQ(again->getComponent<SmallLevelText>()->timer, 0.0f);
    r.e.frame(kFrame);
    // The end of the first life must not carry over and switch the label off in its second.
    EXPECT_TRUE(again->activeSelf());

    // Both showing: a third call starts one of them again rather than making a copy.
    GameObject* other = r.hud->showLabel(2);
    EXPECT_NE(other, again);
    GameObject* third = r.hud->showLabel(3);
    // Either label may be taken over; the test leaves open which, and requires only that no third
    // one is made.
    EXPECT_TRUE(third == again || third == other);
    EXPECT_EQ(third->getComponent<Text>()->text, "+3");
    EXPECT_EQ(r.labels(), 2u);
}

TEST(HudLabel, NoPatternShowsNothing) {
    LabelRig r;
    // A missing pattern is allowed: the call returns without making a label.
    r.hud->hudText = nullptr;
    r.hud->HUD(2);
    EXPECT_EQ(r.labels(), 0u);
}

// One object with a Jiggler in a given resting pose. No frame is run here, so a test can set the
// fields before the first wobble and read the pose while it is still at rest.
struct JigRig {
    Engine e;
    Jiggler* jig = nullptr;
    GameObject* o = nullptr;
    JigRig(Vec3 pos, Vec3 eulerDeg, Vec3 scale) {
        app::registerAllTypes();
        auto s = std::make_unique<Scene>(e, "JigTest");
        o = s->createObject("Deco");
        o->setLocalPosition(pos);
        o->setLocalEulerAngles(eulerDeg);
        o->setLocalScale(scale);
        jig = o->addComponent<Jiggler>();
        e.setScene(std::move(s));
    }
};

// Rotations are compared by the angle between them, because a quaternion and its negation stand
// for the same turn and comparing components could fail on equal poses.
float angleDeg(Quat a, Quat b) { return angleBetween(a, b); }

TEST(Jiggler, WobblesEachPartAboutItsRestingPose) {
    struct Case {
        const char* name;
        float power;
        Vec3 posAmount, rotAmount, scaleAmount;
        float posFreq, rotFreq, scaleFreq;
        bool jigPos, jigRot, jigScale;
    };
    const float twoPi = 2 * kPi;
    // Each part is offset by amount × sin(time × frequency) × power. In the first row after one
    // frame the phase is 0.025 × 10 = 0.25, its sine about 0.247, so x scale grows by 0.1 × 0.247
    // × 0.1, from 2 to about 2.0025.
    const Case cases[] = {
        {"defaults: scale only", 0.1f, {}, {}, {0.1f, -0.1f, 0.1f}, 10, 10, 10, true, true, true},
        {"rotation about z, one cycle per second", 1, {}, {0, 0, 30}, {}, 10, twoPi, 10, true, true, true},
        {"position and rotation on their own phases", 0.5f, {1, 2, 0}, {20, 10, 0}, {}, 3, 7, 10, true, true, true},
        {"switched-off parts stay put", 1, {1, 1, 1}, {0, 45, 0}, {0.5f, 0.5f, 0.5f}, 10, 10, 10, false, false, false},
    };
    // The resting pose is neither at the origin, nor unturned, nor of unit scale, so a wobble that
    // replaced the pose and did not add to it would fail.
    const Vec3 basePos{1, 2, 3}, baseEuler{0, 90, 0}, baseScale{2, 1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JigRig r(basePos, baseEuler, baseScale);
        Jiggler& j = *r.jig;
        j.power = c.power;
        j.positionJigAmount = c.posAmount;
        j.rotationJigAmount = c.rotAmount;
        j.scaleJigAmount = c.scaleAmount;
        j.positionFrequency = c.posFreq;
        j.rotationFrequency = c.rotFreq;
        j.scaleFrequency = c.scaleFreq;
        j.jigPosition = c.jigPos;
        j.jigRotation = c.jigRot;
        j.jigScale = c.jigScale;
        const Quat baseRot = r.o->localRotation();
        for (int k = 1; k <= 40; ++k) {
            r.e.frame(0.025f);
            // Expected values come from the total time and not from the previous frame, so any
            // drift that built up over the 40 frames would show.
            float t = 0.025f * float(k);
            Vec3 wantPos = c.jigPos ? basePos + c.posAmount * (std::sin(t * c.posFreq) * c.power) : basePos;
            // The swing multiplies on the right, so it turns about the object's own axes at rest.
            // With a base turned 90 degrees, the other order gives a different pose.
            Quat wantRot = c.jigRot ? baseRot * Quat::euler(c.rotAmount * (std::sin(t * c.rotFreq) * c.power)) : baseRot;
            Vec3 wantScale = c.jigScale ? baseScale + c.scaleAmount * (std::sin(t * c.scaleFreq) * c.power) : baseScale;
            Vec3 p = r.o->localPosition(), s = r.o->localScale();
            for (int a = 0; a < 3; ++a) {
                ASSERT_NEAR(p[a], wantPos[a], 1e-4f) << "frame " << k;
                ASSERT_NEAR(s[a], wantScale[a], 1e-4f) << "frame " << k;
            }
            ASSERT_LT(angleDeg(r.o->localRotation(), wantRot), 0.05f) << "frame " << k;
        }
    }
}

TEST(Jiggler, ThirtyDegreeSwingAboutZ) {
    JigRig r({}, {}, {1, 1, 1});
    r.jig->power = 1;
    r.jig->rotationJigAmount = {0, 0, 30};
    r.jig->rotationFrequency = 2 * kPi;
    // The phase is 0.25 × 2π = π/2, whose sine is 1, so the swing is the full 30 degrees. The next
    // two quarters give sines of 0 and -1: back to rest, then 30 degrees the other way.
    r.e.frame(0.25f);  // a quarter cycle: full swing
    EXPECT_LT(angleDeg(r.o->localRotation(), Quat::euler(0, 0, 30)), 0.01f);
    r.e.frame(0.25f);
    EXPECT_LT(angleDeg(r.o->localRotation(), Quat::identity()), 0.01f);
    r.e.frame(0.25f);
    EXPECT_LT(angleDeg(r.o->localRotation(), Quat::euler(0, 0, -30)), 0.01f);
    EXPECT_EQ(r.o->localPosition(), Vec3(0, 0, 0));
}

TEST(Jiggler, StandsStillWhileTimeIsFrozen) {
    JigRig r({}, {}, {1, 1, 1});
    // One frame of normal time first, so the object is frozen in mid-wobble and a return to its
    // resting scale would be noticed.
    r.e.frame(0.05f);
    Vec3 s = r.o->localScale();
    float phase = r.jig->scaleTime;
    r.e.time().timeScale = 0;
    for (int i = 0; i < 10; ++i) r.e.frame(0.05f);
    EXPECT_EQ(r.o->localScale(), s);
    // The phase must stand still as well as the pose; otherwise the object would jump once time
    // ran again.
    EXPECT_EQ(r.jig->scaleTime, phase);
}

TEST(Jiggler, TheTitlesCandyWobblesAboutItsPlaceOnTheStick) {
    app::registerAllTypes();
    Engine e;
    e.loadScene("Level1");
    GameObject* candy = e.scene()->findPath("/Lollipop/Candy");
    ASSERT_NE(candy, nullptr);
    ASSERT_NE(candy->getComponent<Jiggler>(), nullptr);
    const Vec3 rest = candy->localPosition();
    // Lowest and highest start at the resting height, so the two distances checked below can't be
    // negative.
    float lowest = rest.y, highest = rest.y, widest = 0;
    // Two seconds of game time at 60 frames per second.
    for (int i = 0; i < 120; ++i) {
        e.frame(1.0f / 60);
        lowest = std::min(lowest, candy->localPosition().y);
        highest = std::max(highest, candy->localPosition().y);
        widest = std::max(widest, candy->localScale().x);
        ASSERT_FLOAT_EQ(candy->localPosition().x, rest.x);
    }
    // A visible bob either way, small beside the candy (0.9 across).
    EXPECT_GT(highest - rest.y, 0.08f);
    // Checked apart from the upward bob, so a movement to one side of the resting place only does
    // not pass.
    EXPECT_GT(rest.y - lowest, 0.08f);
    EXPECT_LT(highest - lowest, 0.3f);
    EXPECT_GT(widest, 1.05f);
}

}  // namespace
