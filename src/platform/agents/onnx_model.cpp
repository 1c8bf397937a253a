// Reading ONNX files: protobuf parsing, initializers, graph checks. Planning is in onnx_session.cpp.
#include "platform/agents/onnx_model.h"

#include "platform/agents/internal/onnx_graph.h"
#include "platform/agents/internal/onnx_proto.h"
#include "platform/core/file_read.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_map>

// decodeTensor() copies raw_data bytes straight into tensors, which gives the right numbers only
// if the host uses the same byte order.
static_assert(std::endian::native == std::endian::little, "ONNX raw_data is little-endian");

namespace bv::nn {

// ---- small public helpers ------------------------------------------------------------------

const char* dtypeName(DType type) {
    switch (type) {
        case DType::Float32: return "float32";
        case DType::Int64: return "int64";
        case DType::Int32: return "int32";
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new DType is not handled.
    return "?";
}

std::size_t dtypeSize(DType type) {
    switch (type) {
        case DType::Float32: return 4;
        case DType::Int64: return 8;
        case DType::Int32: return 4;
    }
    return 0;
}

// Negative dimensions are unknown sizes: {-1, 8} prints as "[?,8]", and a scalar's empty shape as
// "[]".
std::string shapeString(const Shape& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i) s += ",";
        s += dims[i] < 0 ? std::string("?") : std::to_string(dims[i]);
    }
    return s + "]";
}

// An empty shape is a scalar and counts 1. A zero dimension gives 0 whatever the others are. A
// product that overflows becomes the largest int64, so comparing it with a real value count fails
// instead of matching a wrapped number.
std::int64_t elementCount(const Shape& dims) {
    std::int64_t n = 1;
    bool overflow = false;
    for (std::int64_t d : dims) {
        if (d == 0) return 0;
        overflow = overflow || __builtin_mul_overflow(n, d, &n);
    }
    return overflow ? std::numeric_limits<std::int64_t>::max() : n;
}

// Throws before the caller can read the stored bytes as the wrong element type.
void Tensor::checkType(DType wanted) const {
    if (dtype != wanted) {
        throw ModelError("tensor '" + name + "' is " + dtypeName(dtype) + ", not " + dtypeName(wanted));
    }
}

// The shape and the values must agree: {2, 3} needs exactly 6 values, and an empty shape needs 1.
template <class T>
static Tensor makeTensor(Shape dims, const std::vector<T>& values) {
    if (elementCount(dims) != static_cast<std::int64_t>(values.size())) {
        throw ModelError("tensor of shape " + shapeString(dims) + " given " + std::to_string(values.size()) +
                         " values");
    }
    Tensor t;
    t.dtype = dtypeOf<T>();
    t.dims = std::move(dims);
    t.bytes.resize(values.size() * sizeof(T));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    return t;
}

Tensor Tensor::floats(Shape dims, const std::vector<float>& values) { return makeTensor(std::move(dims), values); }
Tensor Tensor::int64s(Shape dims, const std::vector<std::int64_t>& values) {
    return makeTensor(std::move(dims), values);
}
Tensor Tensor::int32s(Shape dims, const std::vector<std::int32_t>& values) {
    return makeTensor(std::move(dims), values);
}

// Returns the object itself so calls can be chained, as preparePolicy() does on a temporary.
// Entries are appended without looking for an earlier one of the same name.
PrepareOptions& PrepareOptions::dim(std::string name, std::int64_t value) {
    dims.emplace_back(std::move(name), value);
    return *this;
}
PrepareOptions& PrepareOptions::shape(std::string input, Shape d) {
    shapes.emplace_back(std::move(input), std::move(d));
    return *this;
}
PrepareOptions& PrepareOptions::value(std::string input, Tensor v) {
    values.emplace_back(std::move(input), std::move(v));
    return *this;
}

// ---- protobuf decoding ---------------------------------------------------------------------

namespace {

using detail::Attr;
using detail::Graph;
using detail::NodeDesc;
using detail::ValueDesc;
using detail::ValueKind;

// The table is indexed by ONNX's data type number, so its order must not change: 1 is float32 and
// 7 is int64. Numbers past the end, such as 24, give "type #24".
std::string onnxTypeName(int t) {
    static const char* const names[] = {"undefined",      "float32",  "uint8",        "int8",           "uint16",
                                        "int16",          "int32",    "int64",        "string",         "bool",
                                        "float16",        "double",   "uint32",       "uint64",         "complex64",
                                        "complex128",     "bfloat16", "float8e4m3fn", "float8e4m3fnuz", "float8e5m2",
                                        "float8e5m2fnuz", "uint4",    "int4",         "float4e2m1"};
    if (t >= 0 && t < static_cast<int>(std::size(names))) return names[t];
    return "type #" + std::to_string(t);
}

// The element types the engine can hold. Callers turn nullopt into an error that names the refused
// type.
std::optional<DType> toDType(int t) {
    switch (t) {
        case onnx::TensorProto_DataType_FLOAT: return DType::Float32;
        case onnx::TensorProto_DataType_INT64: return DType::Int64;
        case onnx::TensorProto_DataType_INT32: return DType::Int32;
        default: return std::nullopt;
    }
}

// Decodes a TensorProto; on failure returns nullopt and says why in `error`.
std::optional<Tensor> decodeTensor(const onnx::TensorProto& tp, std::string& error) {
    std::optional<DType> dt = toDType(tp.data_type());
    if (!dt) {
        error = "unsupported data type " + onnxTypeName(tp.data_type());
        return std::nullopt;
    }
    if (tp.data_location() == onnx::TensorProto_DataLocation_EXTERNAL || tp.external_data_size() > 0) {
        error = "unsupported external data (the tensor's values live in another file)";
        return std::nullopt;
    }
    if (tp.has_segment()) {
        error = "unsupported segmented tensor";
        return std::nullopt;
    }
    Tensor t;
    t.name = tp.name();
    t.dtype = *dt;
    // Starts at 1 so that a tensor without dimensions, a scalar, expects one value.
    std::int64_t count = 1;
    for (std::int64_t d : tp.dims()) {
        if (d < 0) {
            error = "negative dimension in " + shapeString({tp.dims().begin(), tp.dims().end()});
            return std::nullopt;
        }
        // Limits a tensor to 2^40 elements by dividing, so the check itself cannot overflow. With
        // count 2^20 and d 2^21 the quotient is 2^19, less than count, and the tensor is refused.
        // A zero dimension skips the division and makes the count 0.
        if (d > 0 && count > (std::int64_t{1} << 40) / d) {
            error = "tensor too large";
            return std::nullopt;
        }
        count *= d;
        t.dims.push_back(d);
    }
    const std::size_t esize = dtypeSize(*dt);
    const std::size_t bytes = static_cast<std::size_t>(count) * esize;
    auto wrongCount = [&](std::size_t have) {
        error = "has " + std::to_string(have) + " values for shape " + shapeString(t.dims) + " (" +
                std::to_string(count) + " expected)";
    };
    // The values must be in the file before any memory is set aside for them: a corrupt
    // header can claim a shape far larger than the data it carries.
    std::size_t have = 0;
    const void* src = nullptr;
    if (tp.has_raw_data()) {
        have = tp.raw_data().size() / esize;
        src = tp.raw_data().data();
        // Compares bytes rather than whole values, so data ending in a partial element is refused:
        // 10 bytes do not pass for two floats, which take 8.
        if (tp.raw_data().size() != bytes) {
            wrongCount(have);
            return std::nullopt;
        }
    } else {
        // Without raw_data the values sit in a typed list, and only the list belonging to the
        // declared type is read.
        switch (*dt) {
            case DType::Float32: have = std::size_t(tp.float_data_size()); src = tp.float_data().data(); break;
            case DType::Int64: have = std::size_t(tp.int64_data_size()); src = tp.int64_data().data(); break;
            case DType::Int32: have = std::size_t(tp.int32_data_size()); src = tp.int32_data().data(); break;
        }
        if (static_cast<std::int64_t>(have) != count) {
            wrongCount(have);
            return std::nullopt;
        }
    }
    // The size check above has passed, so the copy reads exactly the bytes the file holds. A
    // tensor with a zero dimension stays empty and skips the copy.
    t.bytes.resize(bytes);
    if (bytes) std::memcpy(t.bytes.data(), src, bytes);
    return t;
}

// Does not fail on an attribute it cannot read. The reason goes into typeName or tensorError, so
// the operator's check can report it together with the node.
Attr convertAttr(const onnx::AttributeProto& ap) {
    Attr a;
    a.name = ap.name();
    using AP = onnx::AttributeProto;
    int type = ap.type();
    // Single fields are tested for presence, but lists only for being non-empty, so an untyped
    // attribute with an empty list stays undefined and ends in the default case below.
    if (type == AP::UNDEFINED) {  // very old files: infer from the field that is set
        if (ap.has_f())
            type = AP::FLOAT;
        else if (ap.has_i())
            type = AP::INT;
        else if (ap.has_s())
            type = AP::STRING;
        else if (ap.has_t())
            type = AP::TENSOR;
        else if (ap.floats_size())
            type = AP::FLOATS;
        else if (ap.ints_size())
            type = AP::INTS;
        else if (ap.strings_size())
            type = AP::STRINGS;
    }
    // Such an attribute stands for a parameter of an enclosing function and carries no value of
    // its own, so this test comes before the type is used.
    if (!ap.ref_attr_name().empty()) {
        a.type = Attr::Type::Other;
        a.typeName = "a reference to a function attribute";
        return a;
    }
    switch (type) {
        case AP::FLOAT:
            a.type = Attr::Type::Float;
            a.f = ap.f();
            break;
        case AP::INT:
            a.type = Attr::Type::Int;
            a.i = ap.i();
            break;
        // Only the type is recorded; the text is not kept.
        case AP::STRING: a.type = Attr::Type::String; break;
        case AP::FLOATS:
            a.type = Attr::Type::Floats;
            a.floats.assign(ap.floats().begin(), ap.floats().end());
            break;
        case AP::INTS:
            a.type = Attr::Type::Ints;
            a.ints.assign(ap.ints().begin(), ap.ints().end());
            break;
        case AP::STRINGS: a.type = Attr::Type::Strings; break;
        case AP::TENSOR: {
            // A failed decode leaves tensor empty and its reason in tensorError.
            a.type = Attr::Type::Tensor;
            a.tensor = decodeTensor(ap.t(), a.tensorError);
            break;
        }
        default:
            a.type = Attr::Type::Other;
            a.typeName = "attribute type #" + std::to_string(type);
            break;
    }
    return a;
}

const char* valueKindWord(const onnx::TypeProto& tp) {
    switch (tp.value_case()) {
        case onnx::TypeProto::kTensorType: return "a tensor";
        case onnx::TypeProto::kSequenceType: return "a sequence";
        case onnx::TypeProto::kMapType: return "a map";
        case onnx::TypeProto::kOptionalType: return "an optional";
        case onnx::TypeProto::kSparseTensorType: return "a sparse tensor";
        default: return "a value without a type";
    }
}

// Declared type and shape of a graph input or output. `what` is "input 'x'" or "output 'y'".
TensorInfo declaredInfo(const Graph& g, const onnx::ValueInfoProto& vi, const std::string& what, bool needType) {
    TensorInfo info;
    info.name = vi.name();
    if (!vi.has_type() || vi.type().value_case() == onnx::TypeProto::VALUE_NOT_SET) {
        if (needType) g.fail(what + " has no type");
        return info;
    }
    if (vi.type().value_case() != onnx::TypeProto::kTensorType) {
        g.fail(what + " is " + valueKindWord(vi.type()) + ": unsupported value kind (only tensors are supported)");
    }
    const onnx::TypeProto_Tensor& tt = vi.type().tensor_type();
    // Element type 0 means undefined. It is an error for an input, while for an output dtype just
    // keeps its default until the caller replaces it.
    if (tt.elem_type() != 0 || needType) {
        std::optional<DType> dt = toDType(tt.elem_type());
        if (!dt) g.fail(what + " has unsupported data type " + onnxTypeName(tt.elem_type()));
        info.dtype = *dt;
    }
    if (tt.has_shape()) {
        // Separates a declared scalar, which has a shape with no dimensions, from a value whose
        // shape is not declared at all.
        info.hasShape = true;
        // dims and dimNames grow together. A declared [batch, 8] becomes dims {-1, 8} with names
        // {"batch", ""}.
        for (const onnx::TensorShapeProto_Dimension& d : tt.shape().dim()) {
            if (d.has_dim_value()) {
                if (d.dim_value() < 0) g.fail(what + " declares a negative dimension");
                info.dims.push_back(d.dim_value());
                info.dimNames.emplace_back();
            } else {
                info.dims.push_back(-1);
                info.dimNames.push_back(d.has_dim_param() ? d.dim_param() : std::string());
            }
        }
    }
    return info;
}

// Collects values in a fixed order: initializers, graph inputs, then each node's outputs. byName
// holds only what has been defined so far, so looking a name up also checks that it comes early
// enough. The first problem throws through fail(), and no partly built graph is returned.
std::shared_ptr<Graph> buildGraph(const onnx::ModelProto& mp, const std::string& path) {
    auto gp = std::make_shared<Graph>();
    Graph& g = *gp;
    g.path = path;
    if (!mp.has_graph()) g.fail("the model has no graph (empty or not an ONNX model)");
    const onnx::GraphProto& graph = mp.graph();
    if (graph.node_size() == 0) g.fail("the graph is empty (no nodes)");

    bool haveOpset = false;
    for (const onnx::OperatorSetIdProto& os : mp.opset_import()) {
        // The empty domain and "ai.onnx" are two names for the standard operator set. Imports of
        // other domains are passed over here; a node that uses one fails later.
        if (os.domain().empty() || os.domain() == "ai.onnx") {
            g.opset = os.version();
            haveOpset = true;
        }
    }
    if (!haveOpset) {
        if (mp.ir_version() >= 3) g.fail("the model imports no ai.onnx opset");
        g.opset = 1;  // IR version 1-2 files predate opset_import
    }
    if (g.opset < 1 || g.opset > detail::kMaxOpset) {
        g.fail("unsupported opset " + std::to_string(g.opset) + " (supported: 1 to " +
               std::to_string(detail::kMaxOpset) + ")");
    }
    if (graph.sparse_initializer_size() > 0) {
        g.fail("unsupported sparse initializer '" + graph.sparse_initializer(0).values().name() + "'");
    }

    std::unordered_map<std::string, int> byName;
    // Adds a value and returns its id, which is its index in g.values. A name may be defined once
    // only, so an id found through byName has a single source.
    auto define = [&](ValueDesc v, const std::string& by) {
        if (v.name.empty()) g.fail(by + " defines a value without a name");
        if (byName.count(v.name)) g.fail(by + " defines '" + v.name + "', which is already defined");
        byName.emplace(v.name, static_cast<int>(g.values.size()));
        g.values.push_back(std::move(v));
        return static_cast<int>(g.values.size()) - 1;
    };

    for (const onnx::TensorProto& tp : graph.initializer()) {
        std::string error;
        std::optional<Tensor> t = decodeTensor(tp, error);
        if (!t) g.fail("initializer '" + tp.name() + "': " + error);
        ValueDesc v;
        v.name = tp.name();
        v.dtype = t->dtype;
        v.kind = ValueKind::Constant;
        // Read before the push below, so it is the index the tensor is about to get.
        v.constIndex = static_cast<int>(g.constants.size());
        g.constants.push_back(std::move(*t));
        define(std::move(v), "initializer '" + tp.name() + "'");
    }

    for (const onnx::ValueInfoProto& vi : graph.input()) {
        if (byName.count(vi.name())) {
            // An input with an initializer of the same name (older exporters): the model's own value is used.
            if (g.values[static_cast<std::size_t>(byName[vi.name()])].kind == ValueKind::Constant) continue;
            g.fail("input '" + vi.name() + "' is declared twice");
        }
        TensorInfo info = declaredInfo(g, vi, "input '" + vi.name() + "'", true);
        ValueDesc v;
        v.name = vi.name();
        v.dtype = info.dtype;
        v.kind = ValueKind::Input;
        // Initializer-backed inputs were skipped above, so this index counts only inputs the
        // caller must supply; it can be lower than the position in the file.
        v.inputIndex = static_cast<int>(g.inputs.size());
        // inputValues and inputs receive one entry each per pass and must stay parallel.
        g.inputValues.push_back(define(std::move(v), "input '" + vi.name() + "'"));
        g.inputs.push_back(std::move(info));
    }

    for (int ni = 0; ni < graph.node_size(); ++ni) {
        const onnx::NodeProto& np = graph.node(ni);
        NodeDesc nd;
        nd.name = np.name();
        nd.opType = np.op_type();
        nd.index = ni;
        const std::string& domain = np.domain();
        // An operator from another domain is not looked up, even if its name equals a supported
        // one.
        const detail::OpDef* def = (domain.empty() || domain == "ai.onnx") ? detail::findOp(np.op_type()) : nullptr;
        if (!def) {
            g.fail(nd.label() + ": unsupported operator '" +
                   (domain.empty() ? np.op_type() : domain + "." + np.op_type()) + "'");
        }
        nd.kind = def->kind;
        std::vector<std::optional<DType>> inTypes;
        for (const std::string& in : np.input()) {
            // An empty name marks an omitted optional input. It keeps its place as -1, because
            // operators tell their inputs apart by position.
            if (in.empty()) {
                nd.inputs.push_back(-1);
                inTypes.emplace_back();
                continue;
            }
            auto it = byName.find(in);
            // Nodes must be listed after the nodes they read from. This also rules out cycles, and
            // the backward walk at the end relies on it.
            if (it == byName.end()) {
                g.fail(nd.label() + ": input '" + in + "' is not defined before this node");
            }
            nd.inputs.push_back(it->second);
            inTypes.emplace_back(g.values[static_cast<std::size_t>(it->second)].dtype);
        }
        for (const std::string& out : np.output()) {
            if (out.empty()) g.fail(nd.label() + ": an output has no name");
            nd.outputs.push_back(-1);  // filled below
        }
        std::vector<Attr> attrs;
        for (const onnx::AttributeProto& ap : np.attribute()) attrs.push_back(convertAttr(ap));
        // The context refers to nd and attrs rather than copying them, so check() writes its
        // parsed parameters straight into nd.p; nd must not be moved away before the checks are
        // done.
        detail::CheckCtx ctx{
            g, nd, attrs, std::move(inTypes), {}, std::nullopt, std::vector<bool>(attrs.size(), false)};
        def->check(ctx);
        // Rejects attributes that check() did not consume, so a setting the engine does not know
        // causes an error instead of a silently different result.
        ctx.finish();

        bool isConstant = def->kind == detail::OpKind::Constant;
        for (int k = 0; k < np.output_size(); ++k) {
            ValueDesc v;
            v.name = np.output(k);
            v.dtype = ctx.outTypes[static_cast<std::size_t>(k)];
            if (isConstant) {
                v.kind = ValueKind::Constant;
                v.constIndex = static_cast<int>(g.constants.size());
                // The constant takes the output's name, since the value is known by that name from
                // here on.
                ctx.constant->name = v.name;
                g.constants.push_back(std::move(*ctx.constant));
            } else {
                v.kind = ValueKind::Node;
                // The index this node will get when it is pushed below. Constant nodes are not
                // pushed, so it can differ from nd.index: in a file with a Constant and then a
                // Gemm, the Gemm has index 1 but producer 0.
                v.producer = static_cast<int>(g.nodes.size());
            }
            nd.outputs[static_cast<std::size_t>(k)] = define(std::move(v), nd.label());
        }
        // The value of a Constant node already sits in g.constants, so nothing remains to be run
        // for it.
        if (!isConstant) g.nodes.push_back(std::move(nd));
    }

    if (graph.output_size() == 0) g.fail("the graph has no outputs");
    for (const onnx::ValueInfoProto& vi : graph.output()) {
        std::string what = "output '" + vi.name() + "'";
        auto it = byName.find(vi.name());
        // An output may name any defined value, including a graph input or a constant.
        if (it == byName.end()) g.fail(what + " is not produced by the graph");
        const ValueDesc& v = g.values[static_cast<std::size_t>(it->second)];
        TensorInfo info = declaredInfo(g, vi, what, false);
        bool declaredType = vi.has_type() && vi.type().tensor_type().elem_type() != 0;
        // Only an explicitly declared type can conflict.
        if (declaredType && info.dtype != v.dtype) {
            g.fail(what + " is declared " + dtypeName(info.dtype) + " but the graph computes " + dtypeName(v.dtype));
        }
        // From here on the computed type counts, also when the file declared none.
        info.dtype = v.dtype;
        g.outputValues.push_back(it->second);
        g.outputs.push_back(std::move(info));
    }

    // Which graph inputs decide shapes: walk back from shape operands through their producers.
    std::vector<char> need(g.values.size(), 0);
    // Goes from the last node to the first. The consumers of a value come after its producer, so
    // they have all been visited when the producer is reached, and one pass is enough.
    for (std::size_t n = g.nodes.size(); n-- > 0;) {
        const NodeDesc& nd = g.nodes[n];
        auto mark = [&](std::size_t i) {
            if (i < nd.inputs.size() && nd.inputs[i] >= 0) need[static_cast<std::size_t>(nd.inputs[i])] = 1;
        };
        // Input 1 of Reshape is the target shape. Input 0 is only data and does not decide the
        // output's size through this operand.
        if (nd.kind == detail::OpKind::Reshape && !nd.p.shapeFromAttr) mark(1);
        if (nd.kind == detail::OpKind::Slice && !nd.p.sliceFromAttrs) {
            // Inputs 1 to 4 of Slice are starts, ends, axes and steps; mark() skips those that are
            // absent or omitted.
            for (std::size_t i = 1; i <= 4; ++i) mark(i);
        }
        bool outNeeded = false;
        for (int o : nd.outputs) outNeeded = outNeeded || need[static_cast<std::size_t>(o)];
        // If a shape depends on this node's output, it is taken to depend on all of the node's
        // inputs. When a Concat builds the target of a Reshape, each value going into that Concat
        // is marked, and so on back to the graph inputs.
        if (outNeeded) {
            for (std::size_t i = 0; i < nd.inputs.size(); ++i) mark(i);
        }
    }
    // One entry per graph input, in the same order as g.inputs.
    for (int v : g.inputValues) g.inputNeedsValue.push_back(need[static_cast<std::size_t>(v)] != 0);
    return gp;
}

}  // namespace

// ---- Model ---------------------------------------------------------------------------------

Model::Model(std::shared_ptr<const detail::Graph> graph) : g_(std::move(graph)) {}

Model Model::load(const std::string& path) {
    std::string bytes;
    try {
        bytes = readRegularFile(path, file_caps::kModel, "model file");
    } catch (const FileReadError& e) {
        // File errors are rethrown as ModelError, so a caller handles a missing file and a bad
        // model in the same way.
        throw ModelError(e.what());
    }
    return fromBytes(bytes, path);
}

Model Model::fromBytes(std::string_view bytes, const std::string& name) {
    // The protobuf parser takes its length as an int, so the size is checked before the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw ModelError(name + ": the model file is too large");
    onnx::ModelProto mp;
    if (!mp.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        throw ModelError(name + ": not an ONNX model (the protobuf data is malformed)");
    }
    // Tensor values and names were copied into the graph, so neither the parsed message nor the
    // caller's bytes need to outlive this call.
    return Model(buildGraph(mp, name));
}

Tensor loadTensorFile(const std::string& path) {
    std::string bytes;
    try {
        bytes = readRegularFile(path, file_caps::kModel, "tensor file");
    } catch (const FileReadError& e) {
        throw ModelError(e.what());
    }
    onnx::TensorProto tp;
    // The size is tested first, so oversized data never reaches the parser.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) || !tp.ParseFromString(bytes)) {
        throw ModelError(path + ": not an ONNX TensorProto (the protobuf data is malformed)");
    }
    std::string error;
    std::optional<Tensor> t = decodeTensor(tp, error);
    if (!t) throw ModelError(path + ": tensor '" + tp.name() + "': " + error);
    return std::move(*t);
}

const std::string& Model::path() const { return g_->path; }
std::int64_t Model::opset() const { return g_->opset; }
std::size_t Model::inputCount() const { return g_->inputs.size(); }
// Here and in the other indexed accessors, at() throws std::out_of_range for a bad index.
const TensorInfo& Model::input(std::size_t index) const { return g_->inputs.at(index); }
std::size_t Model::outputCount() const { return g_->outputs.size(); }
const TensorInfo& Model::output(std::size_t index) const { return g_->outputs.at(index); }
bool Model::inputNeedsValue(std::size_t index) const { return g_->inputNeedsValue.at(index); }

// Returns -1 when there is no such input. That includes an input backed by an initializer, which
// the graph stores as a constant and does not list.
std::ptrdiff_t Model::findInput(std::string_view name) const {
    for (std::size_t i = 0; i < g_->inputs.size(); ++i) {
        if (g_->inputs[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t Model::findOutput(std::string_view name) const {
    for (std::size_t i = 0; i < g_->outputs.size(); ++i) {
        if (g_->outputs[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// ---- policies ------------------------------------------------------------------------------

static std::size_t actionOutputIndex(const Model& m, std::string_view actionOutput) {
    // Without a name the first output is used; it exists because buildGraph() refuses a graph
    // without outputs.
    if (actionOutput.empty()) return 0;
    std::ptrdiff_t i = m.findOutput(actionOutput);
    if (i < 0) throw ModelError(m.path() + ": the model has no output '" + std::string(actionOutput) + "'");
    return static_cast<std::size_t>(i);
}

// Checks that the model fits the agent and returns a session ready for one observation. The input
// is checked from its declaration before planning, which gives clearer messages than a failure
// inside an operator. The output is checked afterwards, because its final shape is known only from
// the prepared session.
Session Model::preparePolicy(std::size_t observationSize, std::size_t actionCount,
                             std::string_view actionOutput) const {
    const detail::Graph& g = *g_;
    const auto obs = static_cast<std::int64_t>(observationSize);
    if (g.inputs.size() != 1) {
        g.fail("the model has " + std::to_string(g.inputs.size()) +
               " inputs; a policy takes exactly one (the observation)");
    }
    const TensorInfo& in = g.inputs[0];
    const std::string what = "input '" + in.name + "'";
    if (in.dtype != DType::Float32)
        g.fail(what + " is " + dtypeName(in.dtype) + "; the agent's observations are float32");
    // Used as it is when the model declares no input shape, and also for a matching
    // two-dimensional one.
    Shape shape{1, obs};
    if (in.hasShape) {
        if (in.dims.empty() || in.dims.size() > 2) {
            g.fail(what + " has shape " + shapeString(in.dims) + "; a policy observation is [1, N] or [N]");
        }
        std::int64_t features = in.dims.back();
        // A negative size is unknown and fits any observation. With 8 observations, [batch, 8] and
        // [1, -1] are both prepared as [1, 8], while [1, 6] is refused.
        if (features >= 0 && features != obs) {
            g.fail(what + " has " + std::to_string(features) + " features, the agent observes " + std::to_string(obs));
        }
        // A one-dimensional input has no batch dimension, so the observation is passed as [N].
        if (in.dims.size() == 1) {
            shape = {obs};
        } else if (in.dims[0] >= 0 && in.dims[0] != 1) {
            g.fail(what + " takes a batch of " + std::to_string(in.dims[0]) +
                   "; the agent decides one observation at a time");
        }
    }
    Session s = prepare(PrepareOptions{}.shape(in.name, shape));
    std::size_t oi = actionOutputIndex(*this, actionOutput);
    const std::string out = "output '" + g.outputs[oi].name + "'";
    // Counts elements without regard to rank, so [5] and [1, 5] both fit an agent with 5 actions.
    const std::int64_t count = elementCount(s.outputShape(oi));
    if (s.outputType(oi) == DType::Float32) {
        if (count != static_cast<std::int64_t>(actionCount)) {
            g.fail(out + " has " + std::to_string(count) + " actions, the agent has " + std::to_string(actionCount));
        }
    } else if (s.outputType(oi) == DType::Int64) {
        // An int64 output is an action already chosen, not one score per action, so it must hold a
        // single value whatever actionCount is.
        if (count != 1) g.fail(out + " gives " + std::to_string(count) + " values; an action index is one int64");
    } else {
        g.fail(out + " is " + dtypeName(s.outputType(oi)) + "; a policy gives float32 logits or an int64 action index");
    }
    return s;
}

// Runs the full preparation and drops the session, so it throws in the same cases as
// preparePolicy() and costs as much.
void Model::checkPolicy(std::size_t observationSize, std::size_t actionCount, std::string_view actionOutput) const {
    (void)preparePolicy(observationSize, actionCount, actionOutput);
}

}  // namespace bv::nn
