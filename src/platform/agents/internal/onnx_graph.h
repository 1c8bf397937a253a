// Internal to the ONNX engine: the checked graph a Model holds, the per-session value slots, and
// the operator table (onnx_ops*.cpp). Game code includes onnx_model.h only.
#pragma once

#include "platform/agents/onnx_model.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::nn::detail {

// Newest ai.onnx opset whose versions of our operators we know (later opsets up to this one only
// widened type lists of these operators).
constexpr std::int64_t kMaxOpset = 21;

enum class OpKind : std::uint8_t {
    Gemm,
    MatMul,
    Add,
    Sub,
    Mul,
    Relu,
    Tanh,
    Sigmoid,
    Softmax,
    ArgMax,
    Identity,
    Flatten,
    Reshape,
    Concat,
    Constant,
    Slice,
    Gather,
};

// A node attribute as read from the file (protobuf stays in the loader).
struct Attr {
    enum class Type : std::uint8_t { Float, Int, String, Tensor, Floats, Ints, Strings, Other };
    std::string name;
    Type type = Type::Other;
    std::string typeName;  // as ONNX names it, for messages
    float f = 0;
    std::int64_t i = 0;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
    std::optional<Tensor> tensor;  // decoded TENSOR attribute
    std::string tensorError;       // why `tensor` could not be decoded (unsupported type...)
};

// Parsed attributes of one node (only the fields of its operator are meaningful).
struct NodeParams {
    float alpha = 1.0f, beta = 1.0f;  // Gemm
    bool transA = false, transB = false;
    std::int64_t axis = 0;         // Softmax, ArgMax, Flatten, Concat, Gather, legacy Add/Mul/Sub
    bool keepdims = true;          // ArgMax
    bool selectLastIndex = false;  // ArgMax
    bool allowzero = false;        // Reshape
    bool coerce2d = false;         // Softmax before opset 13
    bool legacyBroadcast = false;  // Add/Mul/Sub before opset 7 with broadcast=1; Gemm < 7 with broadcast=1
    bool legacyExact = false;      // Add/Mul/Sub before opset 7 without broadcast: shapes must match
    bool hasLegacyAxis = false;
    bool shapeFromAttr = false;  // Reshape-1: shape attribute
    Shape shape;
    bool sliceFromAttrs = false;  // Slice-1: starts/ends/axes attributes
    bool hasAxes = false;
    std::vector<std::int64_t> starts, ends, axes;
};

struct NodeDesc {
    std::string name;
    std::string opType;
    OpKind kind = OpKind::Identity;
    int index = 0;             // position in the file's node list
    std::vector<int> inputs;   // value ids; -1 for an omitted optional input
    std::vector<int> outputs;  // value ids
    NodeParams p;
    std::string label() const;  // "node 'fc1' (Gemm)" or "node #3 (Gemm)"
};

enum class ValueKind : std::uint8_t { Input, Constant, Node };

struct ValueDesc {
    std::string name;
    DType dtype = DType::Float32;
    ValueKind kind = ValueKind::Node;
    int constIndex = -1;  // into Graph::constants
    int inputIndex = -1;  // into Graph::inputs
    int producer = -1;    // into Graph::nodes
};

struct Graph {
    std::string path;
    std::int64_t opset = 0;
    std::vector<ValueDesc> values;
    std::vector<Tensor> constants;  // initializers and Constant nodes
    std::vector<NodeDesc> nodes;    // nodes to plan, in order (Constant nodes became constants)
    std::vector<int> inputValues;   // per graph input (initializer-backed inputs are constants)
    std::vector<int> outputValues;  // per graph output
    std::vector<TensorInfo> inputs, outputs;
    std::vector<bool> inputNeedsValue;

    [[noreturn]] void fail(const std::string& what) const;
};

// ---- load-time checks ----------------------------------------------------------------------

// What an operator's check sees at load: attributes and input types; it fills the parsed
// parameters and the output types, or throws.
struct CheckCtx {
    const Graph& g;
    NodeDesc& node;
    const std::vector<Attr>& attrs;
    std::vector<std::optional<DType>> inTypes;  // nullopt: optional input omitted
    std::vector<DType> outTypes;                // to fill, one per output
    std::optional<Tensor> constant;             // Constant: its value
    std::vector<bool> used;                     // per attribute: consumed by the check

    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void unsupported(const std::string& what) const;  // "unsupported <what>"

    std::int64_t opset() const { return g.opset; }
    const Attr* find(std::string_view name);  // marks it used
    std::optional<std::int64_t> getInt(std::string_view name);
    std::optional<float> getFloat(std::string_view name);
    std::optional<std::vector<std::int64_t>> getInts(std::string_view name);
    bool getFlag(std::string_view name, bool fallback);  // an int attribute that must be 0 or 1
    void ignore(std::string_view name);                  // a legacy attribute without effect
    void finish();                                       // throws for attributes no check consumed

    void inputCount(std::size_t min, std::size_t max);  // present or omitted, as in the file
    void outputCount(std::size_t count);
    void require(std::size_t input);      // must not be omitted
    DType type(std::size_t input) const;  // of a present input
    void allow(std::size_t input, std::initializer_list<DType> types);
};

// ---- planning ------------------------------------------------------------------------------

struct Slot {
    DType dtype = DType::Float32;
    Shape dims;
    std::int64_t count = 0;
    std::byte* data = nullptr;  // constant storage, arena, or the storage of `aliasOf`
    bool constant = false;      // value known at prepare
    int aliasOf = -1;           // shares the storage of that value id
    std::int64_t offset = -1;   // arena offset
    std::size_t bytes() const { return static_cast<std::size_t>(count) * dtypeSize(dtype); }
};

struct Kernel {
    virtual ~Kernel() = default;
    virtual void run() = 0;
};

struct NodeCtx {
    const Graph& g;
    const NodeDesc& node;
    std::vector<Slot*> in;  // nullptr for omitted inputs
    std::vector<Slot*> out;
    bool alias = false;  // set by infer: output 0 is input 0's data with a new shape

    Slot* input(std::size_t i) const { return i < in.size() ? in[i] : nullptr; }
    [[noreturn]] void fail(const std::string& what) const;
    // Integer values of a constant input (int32 or int64); fails naming `role` when not constant.
    std::vector<std::int64_t> constInts(std::size_t input, const char* role) const;
};

struct OpDef {
    const char* name;
    OpKind kind;
    void (*check)(CheckCtx&);
    void (*infer)(NodeCtx&);                     // output dtypes and dims; may set alias
    std::unique_ptr<Kernel> (*build)(NodeCtx&);  // after every slot has its data pointer
};

const OpDef* findOp(std::string_view opType);
const OpDef& opDef(OpKind kind);

// onnx_ops_math.cpp / onnx_ops_shape.cpp
extern const OpDef kMathOps[];
extern const std::size_t kMathOpCount;
extern const OpDef kShapeOps[];
extern const std::size_t kShapeOpCount;

// Helpers shared by the operator files.
std::int64_t normalizeAxis(const NodeCtx& ctx, std::int64_t axis, std::int64_t rank, bool allowRank = false);
Shape broadcastShapes(const NodeCtx& ctx, const Shape& a, const Shape& b);

}  // namespace bv::nn::detail
