// Runs ONNX's own operator test cases (Debian package libonnx-testdata) through our inference.
//
// Every directory test_<op>* of /usr/share/libonnx-testdata/data/node, for each operator we
// support, whose graph really uses one of our operators (test_constantofshape_* or
// test_gather_elements_* do not) is one test. A case whose graph uses only our operators on
// float32/int64/int32 tensors must load and reproduce every test_data_set_* output (floats within
// 1e-4 absolute + 1e-4 relative, integers exactly). Any other case must be rejected at load with
// an "unsupported" error naming the file; those are listed by the summary test.
#include "onnx_test_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace bv::nn;
using namespace bv::nn::testkit;

namespace {

const char* const kNodeDir = "/usr/share/libonnx-testdata/data/node";

const std::vector<std::string>& ourOps() {
    static const std::vector<std::string> ops = {"Gemm",    "MatMul",  "Add",      "Mul",    "Sub",      "Relu",
                                                 "Tanh",    "Sigmoid", "Softmax",  "ArgMax", "Identity", "Flatten",
                                                 "Reshape", "Concat",  "Constant", "Slice",  "Gather"};
    return ops;
}

bool isOurs(const std::string& op) {
    const auto& ops = ourOps();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct CaseInfo {
    std::string name;            // directory name
    std::set<std::string> ops;   // op types in the graph (default domain)
    bool foreignDomain = false;  // a node outside ai.onnx
    bool onlyOurs = false;       // every op is one of ours
    bool plainTypes = true;      // every graph input/output/initializer is a float32/int64/int32 tensor
};

void PrintTo(const CaseInfo& c, std::ostream* os) { *os << c.name; }

bool readModel(const fs::path& file, onnx::ModelProto& mp) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return mp.ParseFromString(ss.str());
}

bool plainType(const onnx::ValueInfoProto& vi) {
    if (vi.type().value_case() != onnx::TypeProto::kTensorType) return false;
    int t = vi.type().tensor_type().elem_type();
    return t == kFloat || t == kInt64 || t == kInt32;
}

std::optional<CaseInfo> inspect(const fs::path& dir) {
    onnx::ModelProto mp;
    if (!fs::exists(dir / "model.onnx") || !readModel(dir / "model.onnx", mp)) return std::nullopt;
    CaseInfo c;
    c.name = dir.filename().string();
    bool anyOurs = false;
    for (const onnx::NodeProto& n : mp.graph().node()) {
        bool defaultDomain = n.domain().empty() || n.domain() == "ai.onnx";
        c.foreignDomain = c.foreignDomain || !defaultDomain;
        c.ops.insert(n.op_type());
        anyOurs = anyOurs || (defaultDomain && isOurs(n.op_type()));
    }
    if (!anyOurs) return std::nullopt;
    c.onlyOurs = !c.foreignDomain && std::all_of(c.ops.begin(), c.ops.end(), isOurs);
    for (const auto& vi : mp.graph().input()) c.plainTypes = c.plainTypes && plainType(vi);
    for (const auto& vi : mp.graph().output()) c.plainTypes = c.plainTypes && plainType(vi);
    for (const auto& t : mp.graph().initializer()) {
        c.plainTypes = c.plainTypes && (t.data_type() == kFloat || t.data_type() == kInt64 || t.data_type() == kInt32);
    }
    return c;
}

// Directories named test_<op>* for one of our operators whose graph uses one of our operators.
std::vector<CaseInfo> discover(bool everything = false) {
    std::vector<CaseInfo> cases;
    std::error_code ec;
    if (!fs::is_directory(kNodeDir, ec)) return cases;
    std::vector<std::string> prefixes;
    for (const std::string& op : ourOps()) prefixes.push_back("test_" + lower(op));
    std::vector<fs::path> dirs;
    for (const fs::directory_entry& e : fs::directory_iterator(kNodeDir, ec)) {
        if (!e.is_directory()) continue;
        std::string name = e.path().filename().string();
        bool match = everything;
        for (const std::string& p : prefixes) match = match || name.rfind(p, 0) == 0;
        if (match) dirs.push_back(e.path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& d : dirs) {
        if (std::optional<CaseInfo> c = inspect(d)) cases.push_back(std::move(*c));
    }
    return cases;
}

std::vector<fs::path> sorted(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    // input_10.pb after input_9.pb
    std::sort(out.begin(), out.end(), [&](const fs::path& a, const fs::path& b) {
        auto num = [&](const fs::path& p) {
            std::string s = p.stem().string().substr(prefix.size());
            return std::atoi(s.c_str());
        };
        return num(a) < num(b);
    });
    return out;
}

std::string describe(const Tensor& t) { return std::string(dtypeName(t.dtype)) + " " + shapeString(t.dims); }

// Checks one output; returns "" when it matches.
std::string compare(const Tensor& got, const Tensor& want) {
    if (got.dtype != want.dtype || got.dims != want.dims) {
        return "output '" + want.name + "' is " + describe(got) + ", expected " + describe(want);
    }
    if (got.dtype == DType::Float32) {
        std::span<const float> g = got.values<float>(), w = want.values<float>();
        for (std::size_t i = 0; i < w.size(); ++i) {
            bool ok = (std::isnan(g[i]) && std::isnan(w[i])) || g[i] == w[i] ||
                      std::fabs(g[i] - w[i]) <= 1e-4f + 1e-4f * std::fabs(w[i]);
            if (!ok) {
                return "output '" + want.name + "' element " + std::to_string(i) + " is " + std::to_string(g[i]) +
                       ", expected " + std::to_string(w[i]);
            }
        }
        return "";
    }
    if (got.bytes != want.bytes) return "output '" + want.name + "' differs (integers must match exactly)";
    return "";
}

// Loads a case; returns nullopt with the rejection message when load refuses it.
struct Outcome {
    bool rejected = false;
    std::string message;
};

Outcome runCase(const CaseInfo& c) {
    const fs::path dir = fs::path(kNodeDir) / c.name;
    const std::string file = (dir / "model.onnx").string();
    std::optional<Model> model;
    try {
        model = Model::load(file);
    } catch (const ModelError& e) {
        return {true, e.what()};
    }
    std::vector<fs::path> sets = sorted(dir, "test_data_set_");
    EXPECT_FALSE(sets.empty()) << c.name << ": no test data sets";
    for (const fs::path& set : sets) {
        SCOPED_TRACE(c.name + "/" + set.filename().string());
        std::vector<Tensor> inputs, outputs;
        for (const fs::path& p : sorted(set, "input_")) inputs.push_back(loadTensorFile(p.string()));
        for (const fs::path& p : sorted(set, "output_")) outputs.push_back(loadTensorFile(p.string()));
        EXPECT_EQ(inputs.size(), model->inputCount());
        EXPECT_EQ(outputs.size(), model->outputCount());
        if (inputs.size() != model->inputCount() || outputs.size() != model->outputCount()) continue;

        // Match tensors to the model by name where the files name them, else by position.
        auto inputIndex = [&](std::size_t k) {
            std::ptrdiff_t i = model->findInput(inputs[k].name);
            return i >= 0 ? static_cast<std::size_t>(i) : k;
        };
        PrepareOptions opts;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            std::size_t i = inputIndex(k);
            const std::string& name = model->input(i).name;
            opts.shape(name, inputs[k].dims);
            if (model->inputNeedsValue(i)) opts.value(name, inputs[k]);
        }
        Session s = model->prepare(opts);
        for (int round = 0; round < 2; ++round) {  // a second run must give the same result
            for (std::size_t k = 0; k < inputs.size(); ++k) s.setInput(inputIndex(k), inputs[k]);
            s.run();
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                std::ptrdiff_t o = model->findOutput(outputs[k].name);
                std::size_t oi = o >= 0 ? static_cast<std::size_t>(o) : k;
                if (outputs[k].name.empty()) outputs[k].name = model->output(oi).name;
                std::string diff = compare(s.outputTensor(oi), outputs[k]);
                EXPECT_EQ(diff, "") << "round " << round;
            }
        }
    }
    return {};
}

class OnnxConformance : public ::testing::TestWithParam<CaseInfo> {};

TEST_P(OnnxConformance, Case) {
    const CaseInfo& c = GetParam();
    Outcome r;
    try {
        r = runCase(c);
    } catch (const ModelError& e) {
        FAIL() << c.name << ": loaded, then failed: " << e.what();
    }
    const bool mustPass = c.onlyOurs && c.plainTypes;
    if (!r.rejected) return;  // ran and matched (any mismatch was reported above)
    const std::string file = (fs::path(kNodeDir) / c.name / "model.onnx").string();
    EXPECT_FALSE(mustPass) << c.name << " uses only supported operators and types but was rejected: " << r.message;
    EXPECT_NE(r.message.find(file), std::string::npos) << "the error should name the file: " << r.message;
    EXPECT_NE(r.message.find("unsupported"), std::string::npos)
        << "the error should say what is unsupported: " << r.message;
    std::printf("[ rejected ] %s: %s\n", c.name.c_str(), r.message.c_str());
}

INSTANTIATE_TEST_SUITE_P(Node, OnnxConformance, ::testing::ValuesIn(discover()),
                         [](const ::testing::TestParamInfo<CaseInfo>& i) { return i.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OnnxConformance);

// Every one of our operators passes at least one case, and the list of rejected cases.
TEST(OnnxConformanceSummary, EveryOperatorPassesAndTheRestIsRejected) {
    std::error_code ec;
    if (!fs::is_directory(kNodeDir, ec)) GTEST_SKIP() << kNodeDir << " is missing (package libonnx-testdata)";
    std::map<std::string, int> passedByOp;
    std::vector<std::string> rejected;
    int passed = 0;
    // All node cases using any of our operators, not only the test_<op>* ones.
    for (const CaseInfo& c : discover(true)) {
        Outcome r;
        try {
            r = runCase(c);
        } catch (const ModelError& e) {
            ADD_FAILURE() << c.name << ": loaded, then failed: " << e.what();
            continue;
        }
        if (r.rejected) {
            EXPECT_FALSE(c.onlyOurs && c.plainTypes) << c.name << " was rejected: " << r.message;
            EXPECT_NE(r.message.find("unsupported"), std::string::npos) << r.message;
            rejected.push_back(c.name + ": " + r.message.substr(r.message.find("model.onnx: ") + 12));
            continue;
        }
        ++passed;
        for (const std::string& op : c.ops) ++passedByOp[op];
    }
    for (const std::string& op : ourOps()) EXPECT_GT(passedByOp[op], 0) << "no passing conformance case for " << op;
    std::printf("conformance: %d cases passed, %zu rejected as unsupported:\n", passed, rejected.size());
    for (const std::string& r : rejected) std::printf("  %s\n", r.c_str());
    std::printf("passing cases per operator:");
    for (const auto& [op, n] : passedByOp) std::printf(" %s=%d", op.c_str(), n);
    std::printf("\n");
}

}  // namespace
