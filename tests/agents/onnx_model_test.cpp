// Our ONNX inference: the fixture policy's known outputs, error messages, and the operator
// semantics the conformance data does not reach (older opsets, encodings, planning).
#include "onnx_test_builder.h"
#include "platform/agents/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>

namespace fs = std::filesystem;
using namespace bv::nn;
using namespace bv::nn::testkit;
using ::testing::HasSubstr;

namespace {

// Loads small ONNX graphs as a Model, plans them into a Session for concrete shapes, runs them,
// and compares the outputs with a JSON fixture, hand-worked numbers or plain reference loops.
// Graphs come from the fixture policy, from ModelBuilder, or from raw bytes. The order is load,
// prepare, write the inputs, run, read the outputs. Dynamic dimensions and inputs that decide
// shapes must be settled in PrepareOptions before a Session exists. Failures at load, prepare and
// run arrive as ModelError, and errorOf turns them into text so that tests can compare the
// message.
const std::string kFixture = std::string(BRUNVALE_SOURCE_DIR) + "/tests/agents/fixtures/tiny_policy.onnx";
const std::string kFixtureJson = std::string(BRUNVALE_SOURCE_DIR) + "/tests/agents/fixtures/tiny_policy.json";

// Parses the file again on each call and returns the document by value, so a caller must keep the
// result, or a copy of a part of it, for as long as it is used. A missing file makes the parse
// throw and fails the test.
nlohmann::json fixtureCases() {
    std::ifstream f(kFixtureJson);
    return nlohmann::json::parse(f);
}

// The message of the ModelError `f` throws ("" if it does not throw).
template <class F>
std::string errorOf(F&& f) {
    // Only ModelError is turned into text; any other exception type escapes and fails the test. A
    // call that unexpectedly succeeds gives "", which then fails the comparison with the expected
    // message.
    try {
        f();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "";
}

// The process id in the name keeps test processes running side by side apart, but the same name
// used twice within one process overwrites the file. The caller removes it.
std::string tempFile(const std::string& name, const std::string& bytes) {
    fs::path p = fs::temp_directory_path() / ("bv_onnx_test_" + std::to_string(::getpid()) + "_" + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

void expectNear(std::span<const float> got, const std::vector<float>& want, float tol = 1e-5f) {
    // Keeps the loop below inside both ranges. ASSERT leaves only this helper, so the calling test
    // carries on after a size mismatch.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// Row-major test data: iota(12, -1, 0.25) runs from -1 to 1.75. Multiplying by the index instead
// of adding up the step keeps rounding errors from growing.
std::vector<float> iota(std::size_t n, float start = 0.0f, float step = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
    return v;
}

// ---- the fixture policy ----------------------------------------------------------------------

TEST(OnnxFixture, DeclaresItsInputsAndOutputs) {
    Model m = Model::load(kFixture);
    EXPECT_EQ(m.path(), kFixture);
    EXPECT_EQ(m.opset(), 13);
    ASSERT_EQ(m.inputCount(), 1u);
    EXPECT_EQ(m.input(0).name, "obs");
    EXPECT_EQ(m.input(0).dtype, DType::Float32);
    // -1 marks a dimension the file leaves open; its symbolic name is kept beside it in dimNames,
    // and that name is what PrepareOptions::dim refers to.
    EXPECT_EQ(m.input(0).dims, (Shape{-1, 3}));
    EXPECT_EQ(m.input(0).dimNames[0], "N");
    ASSERT_EQ(m.outputCount(), 2u);
    EXPECT_EQ(m.output(0).name, "logits");
    EXPECT_EQ(m.output(1).name, "action");
    EXPECT_EQ(m.output(1).dtype, DType::Int64);
    // The values of obs shape nothing in the graph, so prepare needs just its dimensions.
    EXPECT_FALSE(m.inputNeedsValue(0));
}

TEST(OnnxFixture, KnownOutputsForKnownInputs) {
    Model m = Model::load(kFixture);
    // Binding N to 1 turns the declared [-1,3] into [1,3], and the output shapes follow from that.
    Session s = m.prepare(PrepareOptions{}.dim("N", 1));
    EXPECT_EQ(s.inputShape(0), (Shape{1, 3}));
    EXPECT_EQ(s.outputShape(0), (Shape{1, 3}));
    // ArgMax yields one index per row with the action axis dropped, so the shape is [N] rather
    // than [N,1].
    EXPECT_EQ(s.outputShape(1), (Shape{1}));
    EXPECT_EQ(s.stepCount(), 4u);  // Gemm, Tanh, Gemm, ArgMax
    // The three spans are taken once, before any run. The loop relies on run() reading and writing
    // these same buffers each time, so nothing is fetched again.
    std::span<float> obs = s.inputFloats(0);
    std::span<const float> logits = s.outputFloats(0);
    std::span<const std::int64_t> action = s.outputInt64s(1);
    nlohmann::json doc = fixtureCases();
    ASSERT_GE(doc["cases"].size(), 5u);
    // Gathers the distinct results, so a fixture whose cases all lead to the same action cannot
    // pass: all three indices have to turn up.
    std::set<std::int64_t> actionsSeen;
    for (const auto& c : doc["cases"]) {
        std::vector<float> o = c["obs"];
        std::copy(o.begin(), o.end(), obs.begin());
        s.run();
        expectNear(logits, c["logits"].get<std::vector<float>>());
        EXPECT_EQ(action[0], c["action"].get<std::int64_t>());
        actionsSeen.insert(action[0]);
    }
    EXPECT_EQ(actionsSeen.size(), 3u) << "the fixture should exercise every action";
}

TEST(OnnxFixture, BatchOfObservations) {
    Model m = Model::load(kFixture);
    nlohmann::json doc = fixtureCases();
    const std::int64_t n = static_cast<std::int64_t>(doc["cases"].size());
    // Giving the full shape of obs also settles N, so no separate dim("N", n) is needed.
    Session s = m.prepare(PrepareOptions{}.shape("obs", {n, 3}));
    EXPECT_EQ(s.outputShape(0), (Shape{n, 3}));
    std::vector<float> all, want;
    // Joins the cases row after row: observation i fills elements 3i to 3i+2 of the input, and its
    // logits land at the same offsets of the output.
    for (const auto& c : doc["cases"]) {
        for (float v : c["obs"]) all.push_back(v);
        for (float v : c["logits"]) want.push_back(v);
    }
    s.setInput(0, Tensor::floats({n, 3}, all));
    s.run();
    expectNear(s.outputFloats(0), want);
    for (std::int64_t i = 0; i < n; ++i)
        EXPECT_EQ(s.outputInt64s(1)[static_cast<std::size_t>(i)], doc["cases"][i]["action"]);
}

TEST(OnnxFixture, PolicyDecidesFromLogitsOrFromTheIndexOutput) {
    // Both policies share one loaded model through a const pointer, while each has its own
    // observation buffer, which is why the loop below fills both.
    auto m = std::make_shared<const Model>(Model::load(kFixture));
    const int branches[] = {3};
    bv::PolicyModel byLogits(m, 3, branches);
    // With an output named, the decision is read from that index output and logits() stays empty;
    // without one it is taken from the logits. Both ways must agree on each case.
    bv::PolicyModel byIndex(m, 3, branches, "action");
    EXPECT_EQ(byLogits.logits().size(), 3u);
    EXPECT_TRUE(byIndex.logits().empty());
    const nlohmann::json doc = fixtureCases();
    for (const auto& c : doc["cases"]) {
        std::vector<float> o = c["obs"];
        std::copy(o.begin(), o.end(), byLogits.observation().begin());
        std::copy(o.begin(), o.end(), byIndex.observation().begin());
        EXPECT_EQ(byLogits.decide(), c["action"].get<int>());
        EXPECT_EQ(byIndex.decide(), c["action"].get<int>());
    }
}

TEST(OnnxFixture, SpansStayValidWhenTheSessionMoves) {
    Model m = Model::load(kFixture);
    Session a = m.prepare(PrepareOptions{}.dim("N", 1));
    // Both spans are taken from a, before the move. They stay usable only if moving a Session
    // hands over its buffers instead of copying them or keeping them inside the object.
    std::span<float> obs = a.inputFloats(0);
    std::span<const float> logits = a.outputFloats(0);
    Session b = std::move(a);
    // auto makes a copy of the case, which outlives the temporary document; a reference here would
    // dangle after this statement.
    auto c0 = fixtureCases()["cases"][4];
    std::vector<float> o = c0["obs"];
    // Writes through a span obtained from a, yet the run on b below has to see the values.
    std::copy(o.begin(), o.end(), obs.begin());
    b.run();
    expectNear(logits, c0["logits"].get<std::vector<float>>());
}

TEST(OnnxFixture, CheckPolicyNamesWhatDoesNotFit) {
    Model m = Model::load(kFixture);
    // The arguments are the number of observed floats and the number of actions; an optional third
    // names the output to use. The calls below break one of these at a time.
    EXPECT_NO_THROW(m.checkPolicy(3, 3));
    EXPECT_EQ(errorOf([&] { m.checkPolicy(5, 3); }), kFixture + ": input 'obs' has 3 features, the agent observes 5");
    EXPECT_EQ(errorOf([&] { m.checkPolicy(3, 4); }), kFixture + ": output 'logits' has 3 actions, the agent has 4");
    EXPECT_EQ(errorOf([&] { m.checkPolicy(3, 3, "value"); }), kFixture + ": the model has no output 'value'");
}

TEST(OnnxFixture, UnresolvedDynamicDimensionIsAnError) {
    Model m = Model::load(kFixture);
    // Without options N stays open, and prepare has to refuse instead of assuming a batch size.
    std::string e = errorOf([&] { m.prepare(); });
    EXPECT_THAT(e, HasSubstr(kFixture + ": prepare: input 'obs' dimension 0 ('N') is dynamic"));
}

TEST(OnnxPolicy, ObservationSizeMismatchNamesFileAndBothSizes) {
    ModelBuilder b;
    b.input("obs", kFloat, {1, 5}).output("logits", kFloat, {1, 3});
    // MatMul of [1,5] with [5,3] gives [1,3], so the model is valid in itself and has the right
    // number of actions; just the observation size disagrees with the agent.
    b.floats("w", {5, 3}, iota(15)).node("MatMul", {"obs", "w"}, {"logits"});
    Model m = b.load("kart.onnx");
    EXPECT_EQ(errorOf([&] { m.checkPolicy(3, 3); }), "kart.onnx: input 'obs' has 5 features, the agent observes 3");
    EXPECT_NO_THROW(m.checkPolicy(5, 3));
}

TEST(OnnxPolicy, RejectsModelsThatAreNoPolicy) {
    ModelBuilder two;
    two.input("a", kFloat, {1, 3}).input("b", kFloat, {1, 3}).output("y", kFloat, {1, 3});
    two.node("Add", {"a", "b"}, {"y"});
    EXPECT_THAT(errorOf([&] { two.load("p.onnx").checkPolicy(3, 3); }), HasSubstr("p.onnx: the model has 2 inputs"));

    // Features and actions both match here, which leaves the fixed batch of 4 as the reason for
    // the refusal.
    ModelBuilder batch;
    batch.input("obs", kFloat, {4, 3}).output("y", kFloat, {4, 3});
    batch.node("Relu", {"obs"}, {"y"});
    EXPECT_THAT(errorOf([&] { batch.load("p.onnx").checkPolicy(3, 3); }), HasSubstr("takes a batch of 4"));

    // Identity accepts int64, so the graph loads and it is the policy check that objects to the
    // input type.
    ModelBuilder ints;
    ints.input("obs", kInt64, {1, 3}).output("y", kInt64, {1, 3});
    ints.node("Identity", {"obs"}, {"y"});
    EXPECT_THAT(errorOf([&] { ints.load("p.onnx").checkPolicy(3, 3); }), HasSubstr("input 'obs' is int64"));
}

// ---- load errors -----------------------------------------------------------------------------

TEST(OnnxErrors, MissingFile) {
    EXPECT_EQ(errorOf([] { Model::load("/nonexistent/dir/kart.onnx"); }),
              "/nonexistent/dir/kart.onnx: cannot open the model file: no such file");
}

TEST(OnnxErrors, OnlyRegularFilesWithinTheCapAreRead) {
    std::string folder = (fs::temp_directory_path() / ("bv_onnx_folder_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    std::string huge = tempFile("huge.onnx", "");
    // 64 MiB is 67108864 bytes, so one more byte is the smallest size that must be refused.
    fs::resize_file(huge, (std::uintmax_t(64) << 20) + 1);  // sparse
    // Reading /dev/zero would never reach an end, so the kind of file has to be checked before its
    // contents are read.
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "/dev/zero: the model file is a device, not a file"},
        {folder, folder + ": the model file is a folder, not a file"},
        {huge, huge + ": the model file is 67108865 bytes, more than the limit of 64 MiB"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(errorOf([&] { Model::load(path); }), expected);
    // The loader for single tensors applies the same check, with its own wording.
    EXPECT_EQ(errorOf([&] { loadTensorFile("/dev/zero"); }), "/dev/zero: the tensor file is a device, not a file");
    fs::remove(huge);
    fs::remove_all(folder);
}

TEST(OnnxErrors, MalformedProtobuf) {
    std::string path = tempFile("garbage.onnx", std::string("\xff\xff\xff\xff\xff\xff\x01\x02", 8));
    EXPECT_EQ(errorOf([&] { Model::load(path); }), path + ": not an ONNX model (the protobuf data is malformed)");
    fs::remove(path);
}

TEST(OnnxErrors, EmptyFileHasNoGraph) {
    // Zero bytes are a valid protobuf message with no field set, so parsing succeeds and the
    // refusal has to come from the check for a graph.
    std::string path = tempFile("empty.onnx", "");
    EXPECT_EQ(errorOf([&] { Model::load(path); }), path + ": the model has no graph (empty or not an ONNX model)");
    fs::remove(path);
}

TEST(OnnxErrors, EmptyGraph) {
    ModelBuilder b;
    // Input and output share the name x, so the output is already defined and the lack of nodes is
    // the one thing left to report.
    b.input("x", kFloat, {1}).output("x", kFloat, {1});
    EXPECT_EQ(errorOf([&] { b.load("empty_graph.onnx"); }), "empty_graph.onnx: the graph is empty (no nodes)");
}

TEST(OnnxErrors, UnknownOperatorNamesTheNode) {
    ModelBuilder b;
    b.input("x", kFloat, {1, 3, 8, 8}).output("y", kFloat, {});
    b.node("Conv", {"x"}, {"y"}, "conv1");
    EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: node 'conv1' (Conv): unsupported operator 'Conv'");
}

TEST(OnnxErrors, OperatorFromAnotherDomain) {
    ModelBuilder b;
    b.input("x", kFloat, {1, 3}).output("y", kFloat, {1, 3});
    // Gemm is supported in the default domain, so the domain alone makes this node foreign. The
    // node has no name, and the message falls back to its position, #0.
    b.node("Gemm", {"x"}, {"y"}).set_domain("com.microsoft");
    EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: node #0 (Gemm): unsupported operator 'com.microsoft.Gemm'");
}

TEST(OnnxErrors, UnsupportedAttributeAndValue) {
    {
        ModelBuilder b;
        b.input("x", kFloat, {1, 3}).output("y", kFloat, {1, 3});
        setInt(b.node("Softmax", {"x"}, {"y"}, "sm"), "flavour", 2);
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }),
                  "m.onnx: node 'sm' (Softmax): unsupported attribute 'flavour' (at opset 13)");
    }
    {
        ModelBuilder b;
        b.input("x", kFloat, {2, 3}).output("y", kFloat, {2, 2});
        b.floats("w", {3, 2}, iota(6));
        // The attribute itself is known, but 2 is not an accepted value for it. The message
        // therefore quotes name and value, unlike the one for an unknown attribute.
        setInt(b.node("Gemm", {"x", "w"}, {"y"}, "fc"), "transA", 2);
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }),
                    HasSubstr("m.onnx: node 'fc' (Gemm): unsupported attribute value transA=2"));
    }
    {  // the legacy broadcast attribute does not exist at opset 13
        ModelBuilder b;
        b.input("x", kFloat, {2, 3}).input("z", kFloat, {3}).output("y", kFloat, {2, 3});
        setInt(b.node("Add", {"x", "z"}, {"y"}, "add"), "broadcast", 1);
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }),
                    HasSubstr("node 'add' (Add): unsupported attribute 'broadcast'"));
    }
    {  // select_last_index arrived at opset 12
        ModelBuilder b(11);
        b.input("x", kFloat, {2, 3}).output("y", kInt64, {2, 1});
        onnx::NodeProto& n = b.node("ArgMax", {"x"}, {"y"}, "am");
        // axis is valid at opset 11, so the error must name the second attribute and not the
        // first.
        setInt(n, "axis", 1);
        setInt(n, "select_last_index", 1);
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }),
                    HasSubstr("unsupported attribute 'select_last_index' (at opset 11)"));
    }
    {  // value_float arrived at opset 12
        ModelBuilder b(11);
        b.output("y", kFloat, {});
        setFloat(b.node("Constant", {}, {"y"}, "c"), "value_float", 1.0f);
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }),
                  "m.onnx: node 'c' (Constant): unsupported attribute 'value_float' (at opset 11)");
    }
    {  // a sparse Constant
        ModelBuilder b;
        b.output("y", kFloat, {2});
        // Sets just the attribute's name and type, with no sparse tensor inside; the rejection
        // must not depend on its contents.
        onnx::AttributeProto* a = b.node("Constant", {}, {"y"}, "c").add_attribute();
        a->set_name("sparse_value");
        a->set_type(onnx::AttributeProto_AttributeType_SPARSE_TENSOR);
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }),
                    HasSubstr("node 'c' (Constant): unsupported attribute 'sparse_value'"));
    }
}

TEST(OnnxErrors, UnsupportedDataTypes) {
    {
        ModelBuilder b;
        b.input("x", kDouble, {2}).output("y", kDouble, {2});
        b.node("Relu", {"x"}, {"y"});
        // The type is checked on the graph input, so the message names x and not the Relu node
        // that reads it.
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: input 'x' has unsupported data type double");
    }
    {
        ModelBuilder b;
        b.input("x", kFloat, {2}).output("y", kFloat, {2});
        // Filled in by hand because the builder helpers used here write float, int64 and int32. No
        // node reads w, so the test also shows that unused initializers are checked.
        onnx::TensorProto* t = b.graph().add_initializer();
        t->set_name("w");
        t->set_data_type(kUint8);
        t->add_dims(2);
        t->set_raw_data(std::string(2, '\1'));
        b.node("Relu", {"x"}, {"y"});
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: initializer 'w': unsupported data type uint8");
    }
    {
        ModelBuilder b;
        b.input("x", kInt64, {2}).output("y", kInt64, {2});
        // int64 is fine as a graph input type but not for Tanh, so this error comes from the node
        // and says which of its inputs is wrong.
        b.node("Tanh", {"x"}, {"y"}, "t");
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }),
                    HasSubstr("m.onnx: node 't' (Tanh): unsupported data type int64 for input 0"));
    }
    {  // Relu on integers only from opset 14
        ModelBuilder b(13);
        b.input("x", kInt64, {2}).output("y", kInt64, {2});
        b.node("Relu", {"x"}, {"y"}, "r");
        EXPECT_THAT(errorOf([&] { b.load("m.onnx"); }), HasSubstr("unsupported data type int64"));
    }
}

TEST(OnnxErrors, BrokenGraphs) {
    {
        ModelBuilder b;
        b.input("x", kFloat, {2}).output("y", kFloat, {2});
        // Names are resolved in node order: an input must be a graph input, an initializer or the
        // output of an earlier node.
        b.node("Relu", {"nothing"}, {"y"}, "r");
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }),
                  "m.onnx: node 'r' (Relu): input 'nothing' is not defined before this node");
    }
    {
        ModelBuilder b;
        b.input("x", kFloat, {2}).output("z", kFloat, {2});
        b.node("Relu", {"x"}, {"y"});
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: output 'z' is not produced by the graph");
    }
    {
        ModelBuilder b;
        // The declared output type is compared with the type the graph computes; Relu on float32
        // gives float32, which contradicts int64.
        b.input("x", kFloat, {2}).output("y", kInt64, {2});
        b.node("Relu", {"x"}, {"y"});
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }),
                  "m.onnx: output 'y' is declared int64 but the graph computes float32");
    }
    {
        ModelBuilder b(30);
        b.input("x", kFloat, {2}).output("y", kFloat, {2});
        b.node("Relu", {"x"}, {"y"});
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }), "m.onnx: unsupported opset 30 (supported: 1 to 21)");
    }
    {
        ModelBuilder b;
        b.input("x", kFloat, {2}).output("y", kFloat, {2});
        // The third argument is the data and the second the shape, and the helper writes both as
        // given. w is not read by a node, yet its element count is still verified.
        b.floats("w", {3}, {1, 2});  // 2 values for 3 elements
        b.node("Relu", {"x"}, {"y"});
        EXPECT_EQ(errorOf([&] { b.load("m.onnx"); }),
                  "m.onnx: initializer 'w': has 2 values for shape [3] (3 expected)");
    }
}

TEST(OnnxErrors, ShapeMismatchAtPrepare) {
    ModelBuilder b;
    // Both dimensions are symbolic, so load cannot compare F with the 4 rows of w; the clash
    // appears once prepare is given a real shape.
    b.input("obs", kFloat, {"N", "F"}).output("y", kFloat, {"N", 2});
    b.floats("w", {4, 2}, iota(8));
    b.node("Gemm", {"obs", "w"}, {"y"}, "fc");
    Model m = b.load("m.onnx");
    EXPECT_EQ(errorOf([&] {
                  m.prepare(PrepareOptions{}.shape("obs", {1, 3}));
              }),
              "m.onnx: node 'fc' (Gemm): shape mismatch: A [1,3] and B [4,2] have inner dimensions 3 and 4");
    // The same Model is used after a failed prepare, so a failure must leave it unchanged.
    EXPECT_NO_THROW(m.prepare(PrepareOptions{}.shape("obs", {1, 4})));

    ModelBuilder fixed;
    fixed.input("obs", kFloat, {1, 3}).output("y", kFloat, {1, 3});
    fixed.node("Relu", {"obs"}, {"y"});
    EXPECT_EQ(errorOf([&] {
                  // A dimension fixed in the file cannot be overridden; only open ones take their
                  // size from the options.
                  fixed.load("f.onnx").prepare(PrepareOptions{}.shape("obs", {1, 5}));
              }),
              "f.onnx: shape mismatch at prepare: input 'obs' is declared [1,3] but was given [1,5]");
    EXPECT_EQ(errorOf([&] { fixed.load("f.onnx").prepare(PrepareOptions{}.shape("speed", {1})); }),
              "f.onnx: prepare: a shape names 'speed', which is not an input of the model");

    ModelBuilder bcast;
    bcast.input("a", kFloat, {2, 3}).input("b", kFloat, {4}).outputNoShape("y");
    // Broadcasting aligns shapes from the right: 3 meets 4, and neither is 1.
    bcast.node("Add", {"a", "b"}, {"y"}, "add");
    EXPECT_EQ(errorOf([&] { bcast.load("b.onnx").prepare(); }),
              "b.onnx: node 'add' (Add): shape mismatch: cannot broadcast [2,3] with [4]");
}

// ---- operator semantics ----------------------------------------------------------------------

// Softmax before opset 13 normalises over all dims from `axis` on ("coerced to 2-D").
TEST(OnnxOps, SoftmaxAxisSemanticsDependOnOpset) {
    std::vector<float> x = iota(12, -1.0f, 0.25f);
    // Builds the same graph for a given opset, so the version is the only thing that differs
    // between the two results.
    auto run = [&](std::int64_t opset) {
        ModelBuilder b(opset);
        b.input("x", kFloat, {2, 2, 3}).output("y", kFloat, {2, 2, 3});
        setInt(b.node("Softmax", {"x"}, {"y"}), "axis", 1);
        Session s = b.load().prepare();
        s.setInput(0, Tensor::floats({2, 2, 3}, x));
        s.run();
        Tensor t = s.outputTensor(0);
        std::span<const float> v = t.values<float>();
        // Copies the values out, since the tensor behind the span ends with the lambda.
        return std::vector<float>(v.begin(), v.end());
    };
    std::vector<float> old = run(11), now = run(13);
    std::vector<float> wantOld(12), wantNow(12);
    for (int o = 0; o < 2; ++o) {  // opset 11: one softmax over 6 values per outer index
        double sum = 0;
        // The shape is [2,2,3], so each outer index covers 2 * 3 = 6 consecutive values, and they
        // share one sum.
        for (int k = 0; k < 6; ++k) sum += std::exp(x[o * 6 + k]);
        for (int k = 0; k < 6; ++k) wantOld[o * 6 + k] = static_cast<float>(std::exp(x[o * 6 + k]) / sum);
    }
    for (int o = 0; o < 2; ++o) {  // opset 13: over axis 1 (2 values) for each of 3 inner positions
        for (int i = 0; i < 3; ++i) {
            double sum = 0;
            // Neighbours along axis 1 lie 3 elements apart: o=1, k=1, i=2 is element 6 + 3 + 2 =
            // 11. They differ by 3 * 0.25 = 0.75, so each pair becomes about 0.321 and 0.679.
            for (int k = 0; k < 2; ++k) sum += std::exp(x[o * 6 + k * 3 + i]);
            for (int k = 0; k < 2; ++k)
                wantNow[o * 6 + k * 3 + i] = static_cast<float>(std::exp(x[o * 6 + k * 3 + i]) / sum);
        }
    }
    expectNear(old, wantOld);
    expectNear(now, wantNow);
    // Default axis: 1 before opset 13, -1 from 13.
    ModelBuilder d(11);
    d.input("x", kFloat, {2, 2, 3}).output("y", kFloat, {2, 2, 3});
    d.node("Softmax", {"x"}, {"y"});
    Session s = d.load().prepare();
    s.setInput(0, Tensor::floats({2, 2, 3}, x));
    s.run();
    expectNear(s.outputFloats(0), wantOld);
}

TEST(OnnxOps, ListEncodedInitializers) {
    // float_data weights, int64_data Reshape shape, int32_data Gather indices.
    ModelBuilder b;
    b.input("x", kFloat, {1, 2}).output("y", kFloat, {3}).output("g", kFloat, {2});
    // The last argument false stores the values in the typed list field instead of as raw bytes.
    b.floats("w", {2, 3}, {1, 2, 3, 4, 5, 6}, false);
    b.int64s("shape", {1}, {3}, false);
    // A negative index counts from the end: in a dimension of 3, -3 is element 0.
    b.int32s("idx", {2}, {2, -3}, false);
    b.node("MatMul", {"x", "w"}, {"xw"});
    b.node("Reshape", {"xw", "shape"}, {"y"});
    b.node("Gather", {"y", "idx"}, {"g"});
    Session s = b.load().prepare();
    s.setInput(0, Tensor::floats({1, 2}, {1, 10}));
    s.run();
    // [1,10] times the rows [1,2,3] and [4,5,6] gives 1+40, 2+50 and 3+60. Gather then picks
    // elements 2 and 0.
    expectNear(s.outputFloats(0), {41, 52, 63});
    expectNear(s.outputFloats(1), {63, 41});
    EXPECT_EQ(s.stepCount(), 2u);  // MatMul and Gather; Reshape is a view
}

TEST(OnnxOps, LegacyBroadcastBeforeOpset7) {
    ModelBuilder b(6);
    b.input("a", kFloat, {2, 3, 2}).input("c", kFloat, {3}).output("y", kFloat, {2, 3, 2});
    onnx::NodeProto& n = b.node("Add", {"a", "c"}, {"y"});
    setInt(n, "broadcast", 1);
    // axis 1 lines c up with the middle dimension of a, as if c were [3,1]. Element [0,1,0] is 2 +
    // 200 = 202. Aligning from the right would put 3 against 2 and fail.
    setInt(n, "axis", 1);
    Session s = b.load().prepare();
    s.setInput(0, Tensor::floats({2, 3, 2}, iota(12)));
    s.setInput(1, Tensor::floats({3}, {100, 200, 300}));
    s.run();
    expectNear(s.outputFloats(0), {100, 101, 202, 203, 304, 305, 106, 107, 208, 209, 310, 311});

    ModelBuilder exact(6);  // no broadcast attribute: shapes must match
    // Numpy rules would accept [2,3] with [3], so the refusal shows that they are not applied
    // before opset 7.
    exact.input("a", kFloat, {2, 3}).input("c", kFloat, {3}).outputNoShape("y");
    exact.node("Mul", {"a", "c"}, {"y"}, "mul");
    EXPECT_THAT(errorOf([&] { exact.load("m.onnx").prepare(); }),
                HasSubstr("node 'mul' (Mul): shape mismatch: [2,3] and [3]"));
}

TEST(OnnxOps, NumpyBroadcastingInAllDirections) {
    ModelBuilder b;
    // c is treated as [1,3,1], so both operands are stretched: a along the middle dimension, c
    // along the outer and inner ones.
    b.input("a", kFloat, {2, 1, 4}).input("c", kFloat, {3, 1}).output("y", kFloat, {2, 3, 4});
    b.node("Sub", {"a", "c"}, {"y"});
    Session s = b.load().prepare();
    std::vector<float> a = iota(8), c = {10, 20, 30};
    s.setInput(0, Tensor::floats({2, 1, 4}, a));
    s.setInput(1, Tensor::floats({3, 1}, c));
    s.run();
    std::vector<float> want;
    // The middle dimension of a has size 1, so j does not enter its offset. Element [1,2,3] is
    // a[7] - c[2] = 7 - 30 = -23.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) want.push_back(a[i * 4 + k] - c[j]);
    expectNear(s.outputFloats(0), want);
}

TEST(OnnxOps, IntegerArithmetic) {
    ModelBuilder b;
    b.input("a", kInt64, {3}).output("y", kInt64, {3});
    // An empty shape is a scalar: one element, broadcast over all of a. For -2 the graph computes
    // -2 * 7 + -2 = -16.
    b.int64s("k", {}, {7});
    b.node("Mul", {"a", "k"}, {"m"});
    b.node("Add", {"m", "a"}, {"y"});
    Session s = b.load().prepare();
    s.setInput(0, Tensor::int64s({3}, {1, -2, 3}));
    s.run();
    std::span<const std::int64_t> y = s.outputInt64s(0);
    EXPECT_EQ(std::vector<std::int64_t>(y.begin(), y.end()), (std::vector<std::int64_t>{8, -16, 24}));
}

TEST(OnnxOps, ReluKeepsNaNAndInfinities) {
    ModelBuilder b;
    b.input("x", kFloat, {5}).output("y", kFloat, {5});
    b.node("Relu", {"x"}, {"y"});
    Session s = b.load().prepare();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // NaN must pass through, which a plain "x > 0 ? x : 0" would turn into 0. Negative zero has to
    // come out as positive zero, and since the two compare equal, the check below looks at the
    // sign bit.
    s.setInput(0, Tensor::floats({5}, {nan, -inf, inf, -0.0f, -2.5f}));
    s.run();
    std::span<const float> y = s.outputFloats(0);
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], inf);
    EXPECT_FALSE(std::signbit(y[3]));
    EXPECT_EQ(y[4], 0.0f);
}

TEST(OnnxOps, MatMulBatchesAndVectors) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> a(2 * 1 * 3 * 4), w(5 * 4 * 2);
    for (float& v : a) v = u(rng);
    for (float& v : w) v = u(rng);
    ModelBuilder b;
    // The last two dimensions are matrices, [3,4] times [4,2]. The leading ones, [2,1] and [5],
    // broadcast to [2,5].
    b.input("a", kFloat, {2, 1, 3, 4}).input("w", kFloat, {5, 4, 2}).output("y", kFloat, {2, 5, 3, 2});
    b.node("MatMul", {"a", "w"}, {"y"});
    Session s = b.load().prepare();
    s.setInput(0, Tensor::floats({2, 1, 3, 4}, a));
    s.setInput(1, Tensor::floats({5, 4, 2}, w));
    s.run();
    std::vector<float> want;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j)
            for (int m = 0; m < 3; ++m)
                for (int n = 0; n < 2; ++n) {
                    float acc = 0;
                    // Row-major offsets: i=1, m=2, k=3 gives (3 + 2) * 4 + 3 = 23, the last of the
                    // 24 values in a. The batch dimension of size 1 adds nothing to the offset.
                    for (int k = 0; k < 4; ++k) acc += a[(i * 3 + m) * 4 + k] * w[(j * 4 + k) * 2 + n];
                    want.push_back(acc);
                }
    expectNear(s.outputFloats(0), want);

    ModelBuilder v;  // [3] x [3,2] -> [2]; [2,3] x [3] -> [2]
    v.input("x", kFloat, {3}).output("y", kFloat, {2}).output("z", kFloat, {2});
    v.floats("w", {3, 2}, iota(6));
    v.floats("m", {2, 3}, iota(6));
    // A vector on the left acts as a row and one on the right as a column, and the added dimension
    // is dropped from the result. y[0] is 1*0 + 2*2 + 3*4 = 16, z[0] is 0*1 + 1*2 + 2*3 = 8.
    v.node("MatMul", {"x", "w"}, {"y"});
    v.node("MatMul", {"m", "x"}, {"z"});
    Session vs = v.load().prepare();
    vs.setInput(0, Tensor::floats({3}, {1, 2, 3}));
    vs.run();
    expectNear(vs.outputFloats(0), {16, 22});
    expectNear(vs.outputFloats(1), {8, 26});
}

TEST(OnnxOps, GemmWithRuntimeTransposedBAndColumnBias) {
    ModelBuilder b;
    b.input("a", kFloat, {3, 2}).input("bt", kFloat, {4, 3}).input("c", kFloat, {2, 1}).output("y", kFloat, {2, 4});
    onnx::NodeProto& n = b.node("Gemm", {"a", "bt", "c"}, {"y"});
    // Transposing turns a into [2,3] and bt into [3,4], hence the [2,4] result. c is [2,1], one
    // bias per output row.
    setInt(n, "transA", 1);
    setInt(n, "transB", 1);
    setFloat(n, "alpha", 0.5f);
    setFloat(n, "beta", 2.0f);
    Session s = b.load().prepare();
    std::vector<float> a = iota(6, 1), bt = iota(12, -2, 0.5f), c = {1, -1};
    s.setInput(0, Tensor::floats({3, 2}, a));
    s.setInput(1, Tensor::floats({4, 3}, bt));
    s.setInput(2, Tensor::floats({2, 1}, c));
    // The second run uses the same inputs and must give the same result, so nothing may add up in
    // the output or in working memory between runs.
    for (int round = 0; round < 2; ++round) {
        s.run();
        std::vector<float> want;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j) {
                float acc = 0;
                // Both offsets swap row and column to apply the transposes. For i=j=0 the sum is
                // 1*-2 + 3*-1.5 + 5*-1 = -11.5, and the output is 0.5 * -11.5 + 2 * 1 = -3.75.
                for (int k = 0; k < 3; ++k) acc += a[k * 2 + i] * bt[j * 3 + k];
                want.push_back(0.5f * acc + 2.0f * c[i]);
            }
        expectNear(s.outputFloats(0), want);
    }
}

TEST(OnnxOps, ConstantSubgraphsAreFoldedAtPrepare) {
    // Reshape's shape is built by Concat of Constants (value_ints and a tensor value).
    ModelBuilder b;
    b.input("x", kFloat, {2, 6}).output("y", kFloat, {3, 4}).output("k", kFloat, {2});
    onnx::NodeProto& c1 = b.node("Constant", {}, {"d0"});
    // value_ints makes a one-dimensional tensor, so Concat can join [3] and [-1] into the shape
    // [3,-1]. With 12 elements the -1 becomes 4.
    setInts(c1, "value_ints", {3});
    onnx::NodeProto& c2 = b.node("Constant", {}, {"d1"});
    setInts(c2, "value_ints", {-1});
    setInt(b.node("Concat", {"d0", "d1"}, {"shape"}), "axis", 0);
    b.node("Reshape", {"x", "shape"}, {"r"});
    b.node("Relu", {"r"}, {"y"});
    setFloatTensor(b.node("Constant", {}, {"kc"}), "value", {2}, {-1.5f, 2.5f}, false);
    // Depends on a constant alone, so it is worked out at prepare, yet k is still a graph output
    // and must read {0, 2.5} after a run.
    b.node("Relu", {"kc"}, {"k"});
    Session s = b.load().prepare();
    EXPECT_EQ(s.stepCount(), 1u);  // only the Relu on x runs per run()
    EXPECT_EQ(s.outputShape(0), (Shape{3, 4}));
    s.setInput(0, Tensor::floats({2, 6}, iota(12, -6)));
    s.run();
    expectNear(s.outputFloats(0), {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5});
    expectNear(s.outputFloats(1), {0, 2.5f});
}

TEST(OnnxOps, ShapeDecidingInputNeedsItsValueAtPrepare) {
    ModelBuilder b;
    b.input("x", kFloat, {2, 3}).input("shape", kInt64, {2}).outputNoShape("y");
    b.node("Reshape", {"x", "shape"}, {"y"}, "reshape");
    Model m = b.load("r.onnx");
    // ASSERT, because the rest of the test makes sense only if the input is known to decide a
    // shape.
    ASSERT_TRUE(m.inputNeedsValue(1));
    EXPECT_FALSE(m.inputNeedsValue(0));
    EXPECT_EQ(errorOf([&] { m.prepare(); }),
              "r.onnx: prepare: input 'shape' decides a shape in the graph; give its value (PrepareOptions::value)");
    // The value both fixes the plan, 6 elements in 3 rows giving [3,2], and stays in the input
    // buffer: the run below works without setting input 1 again.
    Session s = m.prepare(PrepareOptions{}.value("shape", Tensor::int64s({2}, {3, -1})));
    EXPECT_EQ(s.outputShape(0), (Shape{3, 2}));
    s.setInput(0, Tensor::floats({2, 3}, iota(6)));
    s.run();
    expectNear(s.outputFloats(0), iota(6));
    s.inputInt64s(1)[0] = 2;  // a different shape value than the plan was made for
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "r.onnx: input 'shape' changed since prepare; it decides shapes in the graph, so prepare again for a new "
              "value");
}

TEST(OnnxOps, ReshapeAndSliceFromAttributesInOldOpsets) {
    ModelBuilder b(4);  // Reshape-1: 0 copies the input's dimension (6), so nothing fits -1
    b.input("x", kFloat, {2, 6}).outputNoShape("y");
    // The copied 6 makes 3 * 6 = 18, already more than the 12 elements available.
    setInts(b.node("Reshape", {"x"}, {"y"}, "r"), "shape", {3, 0, -1});
    Model bad = b.load("r.onnx");
    EXPECT_EQ(errorOf([&] { bad.prepare(); }),
              "r.onnx: node 'r' (Reshape): shape mismatch: cannot reshape [2,6] to [3,0,-1]");

    ModelBuilder ok(4);  // Reshape-1 and Slice-1 both take attributes
    ok.input("x", kFloat, {2, 6}).output("y", kFloat, {3, 4}).output("z", kFloat, {1, 2});
    setInts(ok.node("Reshape", {"x"}, {"y"}), "shape", {3, -1});
    onnx::NodeProto& sl = ok.node("Slice", {"x"}, {"z"});
    // -2 counts from the end, column 4 of 6, and the ends of 1000 are cut to the dimension size.
    // Row 1, columns 4 and 5 hold 6 + 4 = 10 and 11.
    setInts(sl, "starts", {1, -2});
    setInts(sl, "ends", {1000, 1000});
    setInts(sl, "axes", {0, 1});
    Session s = ok.load().prepare();
    s.setInput(0, Tensor::floats({2, 6}, iota(12)));
    s.run();
    EXPECT_EQ(s.outputShape(0), (Shape{3, 4}));
    expectNear(s.outputFloats(1), {10, 11});
}

TEST(OnnxOps, SliceWithNegativeStepsFromConstants) {
    ModelBuilder b;
    b.input("x", kFloat, {3, 4}).output("y", kFloat, {2, 2});
    b.int64s("starts", {2}, {-1, 3});
    // Going backwards the end is exclusive too. INT64_MIN lies before the front, so row 0 is
    // included and rows 2 and 0 are taken; the end 0 for columns leaves column 0 out, giving 3 and
    // 1.
    b.int64s("ends", {2}, {INT64_MIN, 0});
    b.int64s("axes", {2}, {0, -1});
    b.int64s("steps", {2}, {-2, -2});
    b.node("Slice", {"x", "starts", "ends", "axes", "steps"}, {"y"});
    Session s = b.load().prepare();
    s.setInput(0, Tensor::floats({3, 4}, iota(12)));
    s.run();
    expectNear(s.outputFloats(0), {11, 9, 3, 1});
}

TEST(OnnxOps, GatherIndexOutOfRangeIsAnErrorNotGarbage) {
    ModelBuilder b;
    b.input("x", kFloat, {4, 2}).input("i", kInt64, {1}).output("y", kFloat, {1, 2});
    b.node("Gather", {"x", "i"}, {"y"}, "pick");
    Session s = b.load("g.onnx").prepare();
    s.setInput(0, Tensor::floats({4, 2}, iota(8)));
    // -1 is valid and means the last row, row 3, with values 6 and 7.
    s.setInput(1, Tensor::int64s({1}, {-1}));
    s.run();
    expectNear(s.outputFloats(0), {6, 7});
    // 4 is the first index past the end. Runtime indices can be checked only in run(), since they
    // may change between runs.
    s.inputInt64s(1)[0] = 4;
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "g.onnx: node 'pick' (Gather): index 4 is out of range for a dimension of size 4");

    ModelBuilder c;  // constant indices are checked at prepare
    c.input("x", kFloat, {4, 2}).output("y", kFloat, {1, 2});
    c.int64s("i", {1}, {9});
    c.node("Gather", {"x", "i"}, {"y"}, "pick");
    EXPECT_THAT(errorOf([&] { c.load("g.onnx").prepare(); }), HasSubstr("index 9 is out of range"));
}

TEST(OnnxOps, IdentityFlattenAndReshapeAreViews) {
    ModelBuilder b;
    b.input("x", kFloat, {2, 3, 2}).output("f", kFloat, {2, 6}).output("i", kFloat, {2, 3, 2});
    // For rank 3, axis -2 is axis 1: the dimensions before it give 2, those from it on give 3 * 2
    // = 6.
    setInt(b.node("Flatten", {"x"}, {"f"}), "axis", -2);
    b.node("Identity", {"x"}, {"i"});
    Session s = b.load().prepare();
    EXPECT_EQ(s.stepCount(), 0u);
    s.setInput(0, Tensor::floats({2, 3, 2}, iota(12)));
    s.run();
    EXPECT_EQ(s.outputShape(0), (Shape{2, 6}));
    expectNear(s.outputFloats(0), iota(12));
    expectNear(s.outputFloats(1), iota(12));
    // The output shares the input's memory, so writing a new input changes what the output span
    // shows even before the next run.
    EXPECT_EQ(s.outputFloats(0).data(), s.inputFloats(0).data());
}

TEST(OnnxOps, InitializerBackedInputsAreConstants) {
    // Older exporters list weights as graph inputs too; the model's own value is used.
    ModelBuilder b;
    // w is declared as an input here and given a value as an initializer below, so it disappears
    // from the model's inputs and the caller sets obs alone.
    b.input("obs", kFloat, {1, 2}).input("w", kFloat, {2, 2}).output("y", kFloat, {1, 2});
    b.floats("w", {2, 2}, {1, 0, 0, 2});
    b.node("MatMul", {"obs", "w"}, {"y"});
    Model m = b.load();
    ASSERT_EQ(m.inputCount(), 1u);
    Session s = m.prepare();
    s.setInput(0, Tensor::floats({1, 2}, {3, 4}));
    s.run();
    expectNear(s.outputFloats(0), {3, 8});
}

// Our Tanh is a rational approximation; it must stay within 4e-7 of the exact value.
TEST(OnnxOps, TanhIsAccurateEverywhere) {
    // The specials both first (four at a time) and last (one at a time).
    std::vector<float> x = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -0.0f};
    // About 33,000 points across the range where tanh bends and then flattens out near -1 and 1.
    for (float v = -12.0f; v <= 12.0f; v += 0.000731f) x.push_back(v);
    // Adds zeros, tiny values, where tanh(x) is practically x, and large ones, where the result
    // must settle at -1 or 1.
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-8f, 3e-4f, 7.9f, 7.91f, 30.0f, -1e30f}) x.push_back(v);
    x.push_back(std::numeric_limits<float>::infinity());
    x.push_back(-std::numeric_limits<float>::infinity());
    x.push_back(std::numeric_limits<float>::quiet_NaN());
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    ModelBuilder b;
    b.input("x", kFloat, {n}).output("y", kFloat, {n});
    b.node("Tanh", {"x"}, {"y"});
    Session s = b.load().prepare();
    s.setInput(0, Tensor::floats({n}, x));
    s.run();
    std::span<const float> y = s.outputFloats(0);
    double worst = 0;
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_EQ(y[1], -1.0f);
    EXPECT_TRUE(std::isnan(y[2]));
    EXPECT_TRUE(y[3] == 0.0f && std::signbit(y[3]));
    // Stops before the last element and skips index 2: both are NaN, whose error is NaN too and
    // would fail the comparison. They are checked on their own.
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        if (i == 2) continue;
        // The reference is computed in double, so its own rounding is negligible beside the 4e-7
        // limit.
        double err = std::fabs(static_cast<double>(y[i]) - std::tanh(static_cast<double>(x[i])));
        worst = std::max(worst, err);
        ASSERT_LE(err, 4e-7) << "tanh(" << x[i] << ") = " << y[i];
        // An approximation can overshoot slightly near saturation; that would pass the error limit
        // but leave the range of tanh.
        ASSERT_LE(std::fabs(y[i]), 1.0f);
    }
    EXPECT_EQ(y[x.size() - 3], 1.0f);
    EXPECT_EQ(y[x.size() - 2], -1.0f);
    EXPECT_TRUE(std::isnan(y.back()));
    EXPECT_EQ(y[static_cast<std::size_t>(std::find(x.begin(), x.end(), 0.0f) - x.begin())], 0.0f);
    std::printf("tanh: worst absolute error %.3g over %zu values\n", worst, x.size());
}

TEST(OnnxTensors, ReadsTensorFilesInBothEncodings) {
    onnx::TensorProto raw, list;
    ModelBuilder::fillFloats(&raw, "r", {2}, {1.5f, -2}, true);
    ModelBuilder::fillFloats(&list, "l", {2}, {1.5f, -2}, false);
    std::string pr = tempFile("raw.pb", raw.SerializeAsString()), pl = tempFile("list.pb", list.SerializeAsString());
    Tensor a = loadTensorFile(pr), b = loadTensorFile(pl);
    EXPECT_EQ(a.name, "r");
    EXPECT_EQ(a.dims, (Shape{2}));
    // Both encodings must end up as the same bytes in memory, whichever field of the file held
    // them.
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.values<float>()[1], -2.0f);
    // values<T>() checks T against the tensor's type instead of reinterpreting the bytes.
    EXPECT_THROW(a.values<std::int64_t>(), ModelError);
    fs::remove(pr);
    fs::remove(pl);
}

// ---- robustness ------------------------------------------------------------------------------

// Corrupted files either load and run or fail with ModelError; nothing else (run under ASan).
TEST(OnnxRobustness, CorruptedFilesFailCleanly) {
    std::ifstream f(kFixture, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Without this a missing fixture would lead to rng() % 0 below.
    ASSERT_FALSE(good.empty());
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(12345);
    int loaded = 0, ran = 0, rejected = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string bytes = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Taken anew for each edit, because truncation and insertion change the length.
            std::size_t at = rng() % bytes.size();
            // Overwrites a byte, flips one bit, cuts the file off at this position, or inserts a
            // byte. The last two shift or remove what the length fields in the file count on.
            switch (rng() % 4) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8))); break;
                case 2: bytes.resize(at); break;
                default: bytes.insert(at, 1, static_cast<char>(rng())); break;
            }
            // Cutting at position 0 leaves nothing, and the next edit would divide by a size of 0.
            // The empty file is still tried.
            if (bytes.empty()) break;
        }
        try {
            Model m = Model::fromBytes(bytes, "mutated.onnx");
            ++loaded;
            PrepareOptions o;
            o.dim("N", 2);
            for (std::size_t i = 0; i < m.inputCount(); ++i) {
                // An edit can turn the graph into one with a shape-deciding input. The value given
                // here may not fit, in which case prepare reports a ModelError like any other
                // rejection.
                if (m.inputNeedsValue(i)) o.value(m.input(i).name, Tensor::int64s({1}, {1}));
            }
            Session s = m.prepare(o);
            for (std::size_t i = 0; i < s.inputCount(); ++i) {
                // Inputs of other types keep the contents they have after prepare.
                if (s.inputType(i) == DType::Float32) {
                    for (float& v : s.inputFloats(i)) v = 0.5f;
                }
            }
            s.run();
            ++ran;
        } catch (const ModelError& e) {
            // Also reached when prepare or run fails after a successful load, so a file can count
            // as both loaded and rejected; ran and rejected together make up the 4000 rounds.
            ++rejected;
            // rfind with start 0 matches at the beginning only, so the message must open with the
            // model's name at whichever stage it was thrown.
            EXPECT_EQ(std::string(e.what()).rfind("mutated.onnx: ", 0), 0u) << e.what();
        }
    }
    std::printf("mutated files: %d loaded, %d ran, %d rejected\n", loaded, ran, rejected);
    // Both outcomes must occur, or the rounds would have exercised just one side: edits too mild
    // to be noticed, or so harsh that no file gets as far as run().
    EXPECT_GT(ran, 0);
    EXPECT_GT(rejected, 0);
}

}  // namespace
