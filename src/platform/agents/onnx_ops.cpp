// The operator table and what every operator's check, infer and build share.
#include "platform/agents/internal/onnx_graph.h"

#include <algorithm>
#include <cstring>

namespace bv::nn::detail {

// ---- names and messages --------------------------------------------------------------------

std::string NodeDesc::label() const {
    // An unnamed node is still identifiable by its index, so messages read "node 'fc1' (Gemm)" or
    // "node #4 (Gemm)".
    if (!name.empty()) return "node '" + name + "' (" + opType + ")";
    return "node #" + std::to_string(index) + " (" + opType + ")";
}

// Throws, so code after a failed test may assume the test held. The check, infer and build
// functions rely on this and never return an error value.
void Graph::fail(const std::string& what) const { throw ModelError(path + ": " + what); }

void CheckCtx::fail(const std::string& what) const { g.fail(node.label() + ": " + what); }

void CheckCtx::unsupported(const std::string& what) const { fail("unsupported " + what); }

void NodeCtx::fail(const std::string& what) const { g.fail(node.label() + ": " + what); }

// ---- attributes ----------------------------------------------------------------------------

namespace {
const char* attrTypeWord(Attr::Type t) {
    switch (t) {
        case Attr::Type::Float: return "a float";
        case Attr::Type::Int: return "an int";
        case Attr::Type::String: return "a string";
        case Attr::Type::Tensor: return "a tensor";
        case Attr::Type::Floats: return "a list of floats";
        case Attr::Type::Ints: return "a list of ints";
        case Attr::Type::Strings: return "a list of strings";
        // Falls through to the shared return below, which also keeps the switch free of a default
        // label.
        case Attr::Type::Other: break;
    }
    return "something else";
}
}  // namespace

// Marks the attribute as used, which finish() later tests, so attributes must be read through
// here. Only the first of two equal names is marked; the second stays unused and finish() rejects
// it.
const Attr* CheckCtx::find(std::string_view name) {
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].name == name) {
            used[i] = true;
            return &attrs[i];
        }
    }
    return nullptr;
}

// The message prefers the type name recorded with the attribute, since Type::Other alone would
// only give "something else".
static void expectType(const CheckCtx& c, const Attr& a, Attr::Type t) {
    if (a.type != t) {
        c.fail("attribute '" + a.name + "' must be " + attrTypeWord(t) + ", the file has " +
               (a.typeName.empty() ? std::string(attrTypeWord(a.type)) : a.typeName));
    }
}

// An absent attribute gives nullopt, so callers supply the default with value_or. One that is
// present with the wrong type throws and never falls back to the default.
std::optional<std::int64_t> CheckCtx::getInt(std::string_view name) {
    const Attr* a = find(name);
    if (!a) return std::nullopt;
    expectType(*this, *a, Attr::Type::Int);
    return a->i;
}

std::optional<float> CheckCtx::getFloat(std::string_view name) {
    const Attr* a = find(name);
    if (!a) return std::nullopt;
    expectType(*this, *a, Attr::Type::Float);
    return a->f;
}

std::optional<std::vector<std::int64_t>> CheckCtx::getInts(std::string_view name) {
    const Attr* a = find(name);
    if (!a) return std::nullopt;
    expectType(*this, *a, Attr::Type::Ints);
    return a->ints;
}

bool CheckCtx::getFlag(std::string_view name, bool fallback) {
    std::optional<std::int64_t> v = getInt(name);
    if (!v) return fallback;
    // Values such as 2 are refused instead of being read as true.
    if (*v != 0 && *v != 1) {
        unsupported("attribute value " + std::string(name) + "=" + std::to_string(*v) + " (0 or 1 expected)");
    }
    return *v == 1;
}

// Only the mark set by find() matters here. An absent attribute is fine, and a present one may
// have any type.
void CheckCtx::ignore(std::string_view name) { find(name); }

// Must run after every getter and ignore() call of a check. An attribute nobody asked about would
// otherwise be dropped silently and the results would differ from what the model means.
void CheckCtx::finish() {
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (!used[i]) unsupported("attribute '" + attrs[i].name + "' (at opset " + std::to_string(opset()) + ")");
    }
}

// ---- inputs and types ----------------------------------------------------------------------

void CheckCtx::inputCount(std::size_t min, std::size_t max) {
    std::size_t n = node.inputs.size();
    // Trailing omitted optional inputs do not count.
    while (n > 0 && node.inputs[n - 1] < 0) --n;
    // Inputs {3, 5, -1} count as two, but {3, -1, 5} count as three: a hole in the middle is not
    // caught here and is left to require().
    if (n < min || n > max) {
        std::string want = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
        fail("takes " + want + " inputs at opset " + std::to_string(opset()) + ", the node has " + std::to_string(n));
    }
}

void CheckCtx::outputCount(std::size_t count) {
    if (node.outputs.size() != count) {
        fail("has " + std::to_string(node.outputs.size()) + " outputs; " + std::to_string(count) + " expected");
    }
    // Gives outTypes its size, so a check has to call this before it assigns outTypes[0]. Float32
    // is just the starting value.
    outTypes.assign(count, DType::Float32);
}

// Covers both ways to be absent: past the end of the input list, or listed but omitted.
void CheckCtx::require(std::size_t input) {
    if (input >= inTypes.size() || !inTypes[input]) fail("input " + std::to_string(input) + " is missing");
}

// Call require() first for this input: at() checks the index, but the optional itself is
// dereferenced without a test.
DType CheckCtx::type(std::size_t input) const { return *inTypes.at(input); }

// An absent input passes, so optional ones such as Gemm's C can be listed without a test. Use
// require() where the input must exist.
void CheckCtx::allow(std::size_t input, std::initializer_list<DType> types) {
    if (input >= inTypes.size() || !inTypes[input]) return;
    DType t = *inTypes[input];
    if (std::find(types.begin(), types.end(), t) != types.end()) return;
    std::string list;
    for (DType a : types) list += (list.empty() ? "" : ", ") + std::string(dtypeName(a));
    unsupported("data type " + std::string(dtypeName(t)) + " for input " + std::to_string(input) +
                " (supported here: " + list + ")");
}

// ---- planning helpers ----------------------------------------------------------------------

std::vector<std::int64_t> NodeCtx::constInts(std::size_t i, const char* role) const {
    const Slot* s = input(i);
    if (!s) fail(std::string("the ") + role + " input is missing");
    const std::string& name = g.values[static_cast<std::size_t>(node.inputs[i])].name;
    // Callers need the numbers themselves while planning, so a value that is only computed at run
    // time cannot be used.
    if (!s->constant) {
        fail(std::string("the ") + role + " input '" + name +
             "' is not known when the model is prepared; it must come from initializers or constants, "
             "or be given a value at prepare (PrepareOptions::value)");
    }
    std::vector<std::int64_t> v(static_cast<std::size_t>(s->count));
    if (s->dtype == DType::Int64) {
        // An empty input gives an empty vector; the guard keeps memcpy from being called with
        // pointers that may be null.
        if (!v.empty()) std::memcpy(v.data(), s->data, v.size() * sizeof(std::int64_t));
    } else if (s->dtype == DType::Int32) {
        const auto* p = reinterpret_cast<const std::int32_t*>(s->data);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = p[k];
    } else {
        fail(std::string("the ") + role + " input '" + name + "' must be int64 or int32");
    }
    return v;
}

// Maps a negative axis to its counterpart from the front: for rank 3, -1 becomes 2 and -3 becomes
// 0. With allowRank, 3 is valid too, as a position after the last dimension.
std::int64_t normalizeAxis(const NodeCtx& ctx, std::int64_t axis, std::int64_t rank, bool allowRank) {
    std::int64_t hi = allowRank ? rank : rank - 1;
    if (axis < -rank || axis > hi) {
        ctx.fail("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank) +
                 " (valid: " + std::to_string(-rank) + " to " + std::to_string(hi) + ")");
    }
    return axis < 0 ? axis + rank : axis;
}

// Shapes are aligned at their last dimensions and the shorter one is padded with 1 in front. For
// example [4,1,3] with [2,3] gives [4,2,3].
Shape broadcastShapes(const NodeCtx& ctx, const Shape& a, const Shape& b) {
    std::size_t r = std::max(a.size(), b.size());
    Shape out(r);
    for (std::size_t k = 0; k < r; ++k) {
        std::int64_t da = k < r - a.size() ? 1 : a[k - (r - a.size())];
        std::int64_t db = k < r - b.size() ? 1 : b[k - (r - b.size())];
        // The size 1 always gives way to the other size, so 1 against 0 yields 0 and the result is
        // empty.
        if (da == db || db == 1) {
            out[k] = da;
        } else if (da == 1) {
            out[k] = db;
        } else {
            ctx.fail("shape mismatch: cannot broadcast " + shapeString(a) + " with " + shapeString(b));
        }
    }
    return out;
}

// ---- the table -----------------------------------------------------------------------------

const OpDef* findOp(std::string_view opType) {
    // The name has to match a row exactly, including case. An unknown operator gives null, which
    // leaves the error message to the caller.
    for (std::size_t i = 0; i < kMathOpCount; ++i) {
        if (opType == kMathOps[i].name) return &kMathOps[i];
    }
    for (std::size_t i = 0; i < kShapeOpCount; ++i) {
        if (opType == kShapeOps[i].name) return &kShapeOps[i];
    }
    return nullptr;
}

// Unlike findOp this throws when nothing matches: an OpKind without a table row is an error in the
// program, not in the model.
const OpDef& opDef(OpKind kind) {
    for (std::size_t i = 0; i < kMathOpCount; ++i) {
        if (kMathOps[i].kind == kind) return kMathOps[i];
    }
    for (std::size_t i = 0; i < kShapeOpCount; ++i) {
        if (kShapeOps[i].kind == kind) return kShapeOps[i];
    }
    throw ModelError("internal error: no operator definition");
}

}  // namespace bv::nn::detail
