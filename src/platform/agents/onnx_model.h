// Our own small CPU inference for ONNX policy models.
//
//   bv::nn::Model model = bv::nn::Model::load("assets/models/kart_0.onnx");  // throws nn::ModelError
//   bv::nn::Session s = model.preparePolicy(3, 3);  // checks sizes, plans every buffer once
//   std::span<float> obs = s.inputFloats(0);
//   obs[0] = ...;                                    // each run: fill, then
//   s.run();                                         // no heap allocation per run
//
// Agents decide through bv::PolicyModel (policy.h), which picks the actions from the output.
//
// Load reads the file with ONNX's protobuf definitions and checks every node against the
// operators this engine implements (Gemm, MatMul, Add, Mul, Sub, Relu, Tanh, Sigmoid, Softmax,
// ArgMax, Identity, Flatten, Reshape, Concat, Constant, Slice, Gather; opsets 1 to 21) and their
// attributes. Anything else is a ModelError at load naming the file, the node and what is
// unsupported; it is never guessed at. Results match ONNX's reference outputs (the conformance
// test runs the libonnx-testdata cases); Tanh is a rational approximation within 4e-7.
//
// Model::prepare turns the graph into a Session for concrete input shapes: every intermediate
// buffer lives in one arena sized at prepare, constant sub-graphs are computed once, and
// Session::run is a straight loop over the planned kernels. A Model is immutable and may be
// shared; each Session is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace bv::nn {

// Every failure to load, check, prepare or run a model. The message starts with the file name.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Element types the engine computes with. Float32 carries the data; Int64 (and Int32) carry
// shapes, indices and ArgMax results.
enum class DType : std::uint8_t { Float32, Int64, Int32 };

const char* dtypeName(DType type);  // "float32", "int64", "int32"
std::size_t dtypeSize(DType type);  // bytes per element

template <class T>
constexpr DType dtypeOf() {
    if constexpr (std::is_same_v<T, float>) {
        return DType::Float32;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return DType::Int64;
    } else {
        static_assert(std::is_same_v<T, std::int32_t>, "tensors hold float, std::int64_t or std::int32_t");
        return DType::Int32;
    }
}

using Shape = std::vector<std::int64_t>;
std::string shapeString(const Shape& dims);    // "[1,3]"; -1 prints as "?"
std::int64_t elementCount(const Shape& dims);  // saturates at INT64_MAX instead of overflowing

// A host tensor that owns its data (row-major). Used for values given at prepare, for reading
// ONNX TensorProto files and for copies of outputs. Not used on the per-run path.
struct Tensor {
    std::string name;  // may be empty
    DType dtype = DType::Float32;
    Shape dims;
    std::vector<std::byte> bytes;

    std::int64_t count() const { return elementCount(dims); }

    template <class T>
    std::span<const T> values() const {
        checkType(dtypeOf<T>());
        return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
    }
    template <class T>
    std::span<T> values() {
        checkType(dtypeOf<T>());
        return {reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)};
    }

    static Tensor floats(Shape dims, const std::vector<float>& values);
    static Tensor int64s(Shape dims, const std::vector<std::int64_t>& values);
    static Tensor int32s(Shape dims, const std::vector<std::int32_t>& values);

private:
    void checkType(DType wanted) const;
};

// Reads a serialized onnx.TensorProto (the test_data_set_*/input_*.pb files); raw or
// list-encoded data. Throws ModelError naming the file.
Tensor loadTensorFile(const std::string& path);

// A graph input or output as the model declares it.
struct TensorInfo {
    std::string name;
    DType dtype = DType::Float32;
    bool hasShape = false;              // false: the model declares no shape at all (rank unknown)
    Shape dims;                         // -1 where the dimension is dynamic
    std::vector<std::string> dimNames;  // symbolic name of each dynamic dim ("N"), "" otherwise
};

// Concrete shapes for Model::prepare.
struct PrepareOptions {
    // Symbolic dimensions by name, for example {"N", 1} for a dynamic batch.
    std::vector<std::pair<std::string, std::int64_t>> dims;
    // Full shapes of inputs by name (overrides what the model declares; must agree with it).
    std::vector<std::pair<std::string, Shape>> shapes;
    // Values of inputs, by name. Required for inputs that decide shapes (Model::inputNeedsValue,
    // for example the shape operand of a Reshape fed from a graph input): the plan is built for
    // that value, and Session::run reports an error if the input later holds anything else.
    // For other inputs the value only pre-fills the input buffer.
    std::vector<std::pair<std::string, Tensor>> values;

    PrepareOptions& dim(std::string name, std::int64_t value);
    PrepareOptions& shape(std::string input, Shape dims);
    PrepareOptions& value(std::string input, Tensor value);
};

namespace detail {
struct Graph;
struct SessionState;
}  // namespace detail

class Session;

class Model {
public:
    // Reads and checks the file. Throws ModelError ("<path>: ...") when the file is missing,
    // is not an ONNX model, has an empty graph or uses anything outside the supported set.
    static Model load(const std::string& path);
    // The same from bytes in memory; `name` stands in for the file name in messages.
    static Model fromBytes(std::string_view bytes, const std::string& name);

    const std::string& path() const;
    std::int64_t opset() const;  // the ai.onnx opset the model imports

    std::size_t inputCount() const;
    const TensorInfo& input(std::size_t index) const;
    std::size_t outputCount() const;
    const TensorInfo& output(std::size_t index) const;
    // Index of the input/output with that name, or -1.
    std::ptrdiff_t findInput(std::string_view name) const;
    std::ptrdiff_t findOutput(std::string_view name) const;
    // True when the input decides a shape in the graph, so prepare needs its value.
    bool inputNeedsValue(std::size_t index) const;

    // Plans the graph for concrete input shapes. Throws ModelError on shape mismatches and on
    // dynamic dimensions left unresolved.
    Session prepare(const PrepareOptions& options = {}) const;

    // Checks the model as a policy for an agent with `observationSize` floats of observation and
    // `actionCount` discrete actions: one float input [1, N], [N] or [batch, N] with N features;
    // output `actionOutput` (default: the first output) either float logits with one value per
    // action or an int64 action index. Returns a session prepared for one observation.
    // Errors read like "<file>: input 'obs' has 5 features, the agent observes 3".
    Session preparePolicy(std::size_t observationSize, std::size_t actionCount,
                          std::string_view actionOutput = {}) const;
    void checkPolicy(std::size_t observationSize, std::size_t actionCount, std::string_view actionOutput = {}) const;

private:
    explicit Model(std::shared_ptr<const detail::Graph> graph);
    std::shared_ptr<const detail::Graph> g_;
};

// A model planned for fixed input shapes. Write inputs through the input spans, call run(), read
// outputs through the output spans. Spans stay valid for the life of the session (also across
// moves) and never change between runs. run() allocates nothing.
class Session {
public:
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    const std::string& path() const;
    std::size_t inputCount() const;
    std::size_t outputCount() const;
    const std::string& inputName(std::size_t index) const;
    const std::string& outputName(std::size_t index) const;
    const Shape& inputShape(std::size_t index) const;
    const Shape& outputShape(std::size_t index) const;
    DType inputType(std::size_t index) const;
    DType outputType(std::size_t index) const;

    // Typed views; throw ModelError when the element type differs.
    std::span<float> inputFloats(std::size_t index);
    std::span<std::int64_t> inputInt64s(std::size_t index);
    std::span<std::int32_t> inputInt32s(std::size_t index);
    std::span<const float> outputFloats(std::size_t index) const;
    std::span<const std::int64_t> outputInt64s(std::size_t index) const;
    std::span<const std::int32_t> outputInt32s(std::size_t index) const;

    // Copies a whole input (type and shape must match the prepared ones).
    void setInput(std::size_t index, const Tensor& value);
    // Copies an output into a new tensor (allocates; for tests and tools).
    Tensor outputTensor(std::size_t index) const;

    void run();

    std::size_t stepCount() const;   // kernels run per run() (after constant folding and aliasing)
    std::size_t arenaBytes() const;  // bytes of planned intermediate and input buffers

private:
    friend class Model;
    explicit Session(std::unique_ptr<detail::SessionState> state);
    std::unique_ptr<detail::SessionState> s_;
};

}  // namespace bv::nn
