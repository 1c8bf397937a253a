// The kart agent: steering mapping, heuristic, observation rule, look-ups and the weapon link,
// model assignment and model-file errors.
#include <cmath>

#include "ai_test_world.h"
#include "platform/agents/policy.h"

using namespace aitest;

namespace {

TEST(KartAgentSteering, FirstActionValueMapsToSteer) {
    struct Row {
        float action, steer;
    };
    const Row rows[] = {{0, 0}, {1, -1}, {2, 1}, {0.5f, -1}, {1.5f, 1}, {-1, 0}, {1.0001f, 1}, {3, 1}};
    AiWorld w(trainingObjects(1));
    w.step();
    KartAgent& a = w.agent("Kart1");
    for (const Row& r : rows) {
        EXPECT_EQ(KartAgent::steerFor(r.action), r.steer) << "action " << r.action;
        float values[1] = {r.action};
        const int branches[1] = {3};
        a.onActionReceived(bv::ActionBuffers(values, branches));
        EXPECT_EQ(w.board("Kart1").aiInput, (Vec2{r.steer, 1})) << "action " << r.action;
        EXPECT_EQ(w.board("Kart1").GenerateInput(), (Vec2{r.steer, 1}));
    }
}

TEST(KartAgentSteering, TheHeuristicReadsTheHorizontalAxisThroughTheSameMapping) {
    struct Row {
        float axis, steer;
    };
    const Row rows[] = {{0, 0}, {1, -1}, {0.3f, -1}, {-1, 0}};
    for (const Row& r : rows) {
        AiWorld w(trainingObjects(1));
        // No decision yet: the source says nothing, which is no input to the kart.
        EXPECT_EQ(w.board("Kart1").aiInput, (Vec2{0, 0}));
        EXPECT_FALSE(bv::kart::isActiveInput(w.board("Kart1").GenerateInput()));
        w.e.input().setAxisOverride("Horizontal", r.axis);
        w.step();
        EXPECT_EQ(w.agent("Kart1").lastAction()[0], r.axis);
        EXPECT_EQ(w.board("Kart1").aiInput, (Vec2{r.steer, 1})) << "axis " << r.axis;
    }
}

TEST(KartAgentSteering, ANewEpisodeKeepsTheLastSteering) {
    AiWorld w(trainingObjects(1));
    w.e.input().setAxisOverride("Horizontal", 1);
    w.step();
    ASSERT_EQ(w.board("Kart1").aiInput, (Vec2{-1, 1}));
    w.agent("Kart1").endEpisode();
    EXPECT_EQ(w.board("Kart1").aiInput, (Vec2{-1, 1}));
    EXPECT_EQ(w.agent("Kart1").completedEpisodes(), 1);
}

TEST(KartAgentLinks, InitialiseLooksUpItsPartnersAndLinksTheWeapon) {
    AiWorld w(trainingObjects(3));
    w.step();
    KartAgent& a = w.agent("Kart2");
    EXPECT_EQ(a.arcadeKart, &w.kart("Kart2"));
    EXPECT_EQ(a.aiboardInput, &w.board("Kart2"));
    ASSERT_NE(a.aiInit, nullptr);
    EXPECT_EQ(a.aiInit->rb, w.kart("Kart2").Rigidbody);
    EXPECT_EQ(a.aiArcadeKarts.size(), 3u);
    EXPECT_EQ(a.myWeapon, &w.weapon("Kart2"));
    EXPECT_EQ(a.gameManager, &w.manager());
    EXPECT_EQ(a.lollipopTrigger, &w.lollipop());
    EXPECT_NE(a.kartBounce, nullptr);
    EXPECT_EQ(w.weapon("Kart2").kartAgent, static_cast<bv::match::IKartAgent*>(&a));
    // The kart's inputs include the agent's source.
    auto& inputs = w.kart("Kart2").m_Inputs;
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), static_cast<bv::kart::IInput*>(&w.board("Kart2"))), inputs.end());
}

// What an agent observes right now.
Vec3 observed(KartAgent& a) {
    float buf[3] = {-1, -1, -1};
    bv::VectorSensor s(buf);
    a.collectObservations(s);
    EXPECT_EQ(s.added(), 3u);
    return {buf[0], buf[1], buf[2]};
}

TEST(KartAgentObservation, TheCarrierObservesItselfAndEveryoneElseTheLollipop) {
    AiWorld w(trainingObjects(3));
    w.step();
    for (auto* k : w.scene().findComponents<ArcadeKart>()) k->canMove = false;
    // On its stand: everyone sees the lollipop.
    for (const char* k : {"Kart1", "Kart2", "Kart3"})
        EXPECT_EQ(observed(w.agent(k)), w.lollipop().gameObject().position()) << k;

    w.lollipop().attachTo(w.kart("Kart1"));
    w.step();  // the weapon's frame update tags the carrier
    ASSERT_EQ(w.kart("Kart1").gameObject().tag(), "flagplayer");
    const Vec3 mount = w.lollipop().gameObject().position();
    EXPECT_GT(bv::distance(mount, w.kart("Kart1").gameObject().position()), 0.5f);
    EXPECT_EQ(observed(w.agent("Kart1")), w.kart("Kart1").gameObject().position());
    EXPECT_EQ(observed(w.agent("Kart2")), mount);
    EXPECT_EQ(observed(w.agent("Kart3")), mount);

    // Kart2 rams the carrier: the former carrier now sees the lollipop on the thief's mount.
    w.weapon("Kart2").onTriggerEnter(w.contactOf("Kart1"));
    ASSERT_EQ(w.lollipop().carrier(), &w.kart("Kart2"));
    const Vec3 thiefMount = w.lollipop().gameObject().position();
    EXPECT_EQ(observed(w.agent("Kart1")), thiefMount);
    EXPECT_EQ(observed(w.agent("Kart2")), w.kart("Kart2").gameObject().position());
    // The agent's own decision carries the same three floats (taken before the step moved the
    // karts a little).
    w.step();
    auto obs = w.agent("Kart1").lastObservation();
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_LT(bv::distance(Vec3{obs[0], obs[1], obs[2]}, w.lollipop().gameObject().position()), 0.05f);
}

TEST(KartAgentObservation, NoLollipopNoObservation) {
    json objs = json::array();
    for (auto& o : trainingObjects(1))
        if (o["name"] != "LollipopPosition") objs.push_back(o);
    AiWorld w(objs);
    w.step();
    EXPECT_EQ(w.agent("Kart1").lollipopTrigger, nullptr);
    float buf[3] = {7, 7, 7};
    bv::VectorSensor s(buf);
    w.agent("Kart1").collectObservations(s);
    EXPECT_EQ(s.added(), 0u);
    EXPECT_EQ(w.agent("Kart1").lastObservation()[0], 0.0f);  // the runtime fills zeros
}

TEST(KartAgentSensor, ReportsCarrierRivalsAndOwnMotionInTheKartsFrame) {
    AiWorld w(trainingObjects(2, true));
    w.step();
    ArcadeKart& k1 = w.kart("Kart1");
    k1.gameObject().setPositionAndRotation({0, 0.05f, -10}, bv::Quat::euler(0, 90, 0));  // facing +x
    w.kart("Kart2").gameObject().setPosition({0, 0.05f, -20});                          // behind-right... to -z
    auto* sensor = k1.gameObject().getComponent<bv::KartSensor>();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->observationSize(), bv::KartSensor::kSize);
    float buf[bv::KartSensor::kSize];
    bv::VectorSensor s(buf);
    sensor->writeObservations(s);
    EXPECT_EQ(s.added(), std::size_t(bv::KartSensor::kSize));
    EXPECT_EQ(buf[0], 0.0f);  // not carrying
    EXPECT_EQ(buf[1], 0.0f);  // nobody carries
    // The lollipop at the origin is to the kart's left (its -x) when it faces world +x.
    EXPECT_NEAR(buf[2], -1.0f, 1e-4f);
    EXPECT_NEAR(buf[3], 0.0f, 1e-4f);
    EXPECT_NEAR(buf[4], 10.0f / 40.0f, 1e-4f);
    // Kart2 is 10 units toward world -z: the kart's right.
    EXPECT_NEAR(buf[5], 1.0f, 1e-4f);
    EXPECT_NEAR(buf[7], 10.0f / 40.0f, 1e-4f);
    EXPECT_NEAR(buf[17], 1.0f, 1e-4f);  // heading x
    EXPECT_EQ(buf[23], 0.0f);          // alive

    w.lollipop().attachTo(k1);
    k1.Die();
    s.reset();
    sensor->writeObservations(s);
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_EQ(buf[2], 0.0f);  // no direction to what it carries
    EXPECT_EQ(buf[23], 1.0f);
}

TEST(KartAgentModels, SetModelTakesBehaviourAndPathWithModelsRelativeToTheAssets) {
    AiSceneWorld w("TrainArena");
    w.step();
    KartAgent& a = *w.object("Kart1")->getComponent<KartAgent>();
    ASSERT_TRUE(bv::callOp(a, "SetModel", bv::OpArg(std::string("KartAgent|models/kart_step0.onnx"))));
    ASSERT_NE(a.behaviorParameters()->policy(), nullptr);
    EXPECT_EQ(a.behaviorParameters()->behaviorName, "KartAgent");
    EXPECT_EQ(a.behaviorParameters()->inferenceDevice, "cpu");
    const auto before = a.behaviorParameters()->policy()->decisions();
    w.step(8);
    EXPECT_GT(a.behaviorParameters()->policy()->decisions(), before);
    // The first action value is always one of the three choices.
    const float act = a.lastAction()[0];
    EXPECT_TRUE(act == 0 || act == 1 || act == 2) << act;
}

TEST(KartAgentModels, ModelFileErrorsAreSceneErrorsNamingTheFile) {
    AiWorld w(trainingObjects(1));
    w.step();
    KartAgent& a = w.agent("Kart1");
    try {
        a.SetModel("KartAgent|models/no_such_model.onnx");
        FAIL() << "no error";
    } catch (const bv::ModelSceneError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_model.onnx"), std::string::npos) << e.what();
    }
    // A model with another observation width cannot drive these agents (3 floats here).
    EXPECT_THROW(a.SetModel("KartAgent|models/kart_step0.onnx"), bv::ModelSceneError);
    EXPECT_EQ(a.behaviorParameters()->policy(), nullptr);  // the previous (none) stays

    // A scene that names a missing model does not load (the app exits with status 2).
    json objs = trainingObjects(1);
    objs.back()["overrides"][0]["add"][2]["model"] = "missing_policy.onnx";
    try {
        AiWorld bad(objs);
        FAIL() << "the scene loaded";
    } catch (const bv::SceneError& e) {
        EXPECT_NE(std::string(e.what()).find("missing_policy.onnx"), std::string::npos) << e.what();
    }
}

}  // namespace
