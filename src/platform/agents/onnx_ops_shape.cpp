// Identity, Flatten, Reshape, Concat, Constant, Slice, Gather.
#include "platform/agents/internal/onnx_graph.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bv::nn::detail {
namespace {

// Implements operators that move or relabel elements without doing arithmetic on them. For each
// operator the table at the end names a check, which validates attributes and types and stores
// parameters in the node, an infer, which sets the output's type and dims, and a build, which
// returns a kernel or null. Infer has to come before build, because build reads the output's count
// and data pointer. Identity, Flatten and Reshape mark their output as an alias of input 0.
// Concat, Slice and Gather compute their layout once in build, so run() is left with little more
// than copying. Constant captures its tensor in the check.
constexpr DType I64 = DType::Int64;
constexpr DType I32 = DType::Int32;

// Covers the half-open range [from, to), and an empty range gives 1. For d = [2,3,4], product(d,
// 1, 3) is 12 and product(d, 0, 0) is 1, so an axis at either end needs no special case in the
// callers.
std::int64_t product(const Shape& d, std::size_t from, std::size_t to) {
    std::int64_t p = 1;
    for (std::size_t k = from; k < to; ++k) p *= d[k];
    return p;
}

// "[3,0,-1]": shape operands as written (shapeString prints -1 as "?").
std::string listString(const std::vector<std::int64_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s + "]";
}

// The output will share input 0's buffer, so dims must hold exactly as many elements as the input.
// Flatten guarantees this by multiplying all dims into two groups, and Reshape compares the counts
// before it calls this.
void setAlias(NodeCtx& c, Shape dims) {
    c.out[0]->dtype = c.in[0]->dtype;
    c.out[0]->dims = std::move(dims);
    c.alias = true;
}

// Fills the build slot of operators that need no kernel. A null kernel adds no step to the plan.
std::unique_ptr<Kernel> buildNothing(NodeCtx&) { return nullptr; }

// ---- Identity --------------------------------------------------------------------------------

void checkIdentity(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    c.outTypes[0] = c.type(0);
}

void inferIdentity(NodeCtx& c) { setAlias(c, c.in[0]->dims); }

// ---- Flatten ---------------------------------------------------------------------------------

void checkFlatten(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    // The axis is stored as written and may be negative, since it is normalized in inferFlatten,
    // where the rank is known.
    c.node.p.axis = c.getInt("axis").value_or(1);
    c.outTypes[0] = c.type(0);
}

void inferFlatten(NodeCtx& c) {
    const Shape& d = c.in[0]->dims;
    std::size_t axis =
        static_cast<std::size_t>(normalizeAxis(c, c.node.p.axis, static_cast<std::int64_t>(d.size()), true));
    // An input of [2,3,4] with axis 2 becomes [6,4], and with axis 0 it becomes [1,24] because the
    // first product is empty.
    setAlias(c, {product(d, 0, axis), product(d, axis, d.size())});
}

// ---- Reshape ---------------------------------------------------------------------------------

void checkReshape(CheckCtx& c) {
    NodeParams& p = c.node.p;
    c.outputCount(1);
    c.require(0);
    // Below opset 5 the target shape is an attribute, and from opset 5 on it is the second input.
    // shapeFromAttr tells inferReshape which of the two to read.
    if (c.opset() < 5) {
        c.inputCount(1, 1);
        c.ignore("consumed_inputs");
        std::optional<std::vector<std::int64_t>> shape = c.getInts("shape");
        if (!shape) c.fail("missing attribute 'shape'");
        p.shapeFromAttr = true;
        p.shape = *shape;
    } else {
        c.inputCount(2, 2);
        c.require(1);
        c.allow(1, {I64});
        if (c.opset() >= 14) p.allowzero = c.getFlag("allowzero", false);
    }
    c.outTypes[0] = c.type(0);
}

// Works in two passes: the loop settles each dimension it can and leaves a placeholder for -1,
// then the placeholder gets the elements left over. Input [2,3,4] with shape [0,-1,2] gives out =
// [2,1,2] and rest = 4, so -1 becomes 24 / 4 = 6 and the result is [2,6,2].
void inferReshape(NodeCtx& c) {
    const NodeParams& p = c.node.p;
    const Slot& in = *c.in[0];
    std::vector<std::int64_t> want = p.shapeFromAttr ? p.shape : c.constInts(1, "shape");
    Shape out(want.size());
    std::ptrdiff_t inferAt = -1;
    bool anyZero = false;
    for (std::size_t k = 0; k < want.size(); ++k) {
        std::int64_t v = want[k];
        if (v == -1) {
            if (inferAt >= 0) c.fail("the shape " + listString(want) + " has more than one -1");
            inferAt = static_cast<std::ptrdiff_t>(k);
            // The placeholder is 1 so that elementCount(out) below is the product of the known
            // dimensions alone.
            out[k] = 1;
        } else if (v == 0 && !p.allowzero) {
            // A 0 copies the input dimension at the same position, so a target longer than the
            // input's rank would otherwise read past in.dims.
            if (k >= in.dims.size()) {
                c.fail("the shape " + listString(want) + " copies dimension " + std::to_string(k) +
                       " (0), which the input " + shapeString(in.dims) + " does not have");
            }
            out[k] = in.dims[k];
        } else if (v < 0) {
            c.fail("the shape " + listString(want) + " has the invalid value " + std::to_string(v));
        } else {
            // A 0 gets this far just when allowzero is set. It is then a literal empty dimension,
            // not a copy.
            anyZero = anyZero || v == 0;
            out[k] = v;
        }
    }
    if (inferAt >= 0) {
        // With a literal 0 the total is 0 whatever -1 stands for, so no single value could be
        // derived for it.
        if (anyZero) c.fail("the shape " + listString(want) + " has both 0 (with allowzero=1) and -1");
        std::int64_t rest = elementCount(out);
        // rest can still be 0 here when a 0 in the shape copied an empty input dimension. That
        // test comes first because the remainder and the division below would divide by zero.
        if (rest == 0 || in.count % rest != 0) {
            c.fail("shape mismatch: cannot reshape " + shapeString(in.dims) + " to " + listString(want));
        }
        out[static_cast<std::size_t>(inferAt)] = in.count / rest;
    }
    // When the shape has no -1 this is the sole check that the element counts agree, and sharing
    // the buffer depends on it.
    if (elementCount(out) != in.count) {
        c.fail("shape mismatch: cannot reshape " + shapeString(in.dims) + " (" + std::to_string(in.count) +
               " elements) to " + shapeString(out));
    }
    setAlias(c, out);
}

// ---- Concat ----------------------------------------------------------------------------------

void checkConcat(CheckCtx& c) {
    c.outputCount(1);
    if (c.node.inputs.empty()) c.fail("has no inputs");
    for (std::size_t i = 0; i < c.node.inputs.size(); ++i) {
        c.require(i);
        // Input 0 sets the type, and a single memory layout for the output depends on all the
        // others matching it.
        if (c.type(i) != c.type(0)) {
            c.fail(std::string("inputs have different types (") + dtypeName(c.type(0)) + " and " +
                   dtypeName(c.type(i)) + ")");
        }
    }
    std::optional<std::int64_t> axis = c.getInt("axis");
    // The axis may be left out before opset 4, where it falls back to 1.
    if (!axis && c.opset() >= 4) c.fail("missing attribute 'axis'");
    c.node.p.axis = axis.value_or(1);
    c.outTypes[0] = c.type(0);
}

// Resolves the axis and requires every input to match input 0 in rank and in each dimension except
// the axis. Both inferConcat and buildConcat call it, so they work from the same axis without
// storing it in the graph.
std::size_t concatAxis(const NodeCtx& c) {
    const Shape& d0 = c.in[0]->dims;
    if (d0.empty()) c.fail("cannot concatenate scalars");
    std::size_t axis = static_cast<std::size_t>(normalizeAxis(c, c.node.p.axis, static_cast<std::int64_t>(d0.size())));
    for (const Slot* s : c.in) {
        bool ok = s->dims.size() == d0.size();
        // A rank mismatch makes ok false before the loop starts, so s->dims[k] is not read out of
        // range, and the loop stops at the first difference.
        for (std::size_t k = 0; ok && k < d0.size(); ++k) ok = k == axis || s->dims[k] == d0[k];
        if (!ok) {
            c.fail("shape mismatch: cannot concatenate " + shapeString(d0) + " and " + shapeString(s->dims) +
                   " on axis " + std::to_string(axis));
        }
    }
    return axis;
}

void inferConcat(NodeCtx& c) {
    std::size_t axis = concatAxis(c);
    Shape out = c.in[0]->dims;
    // The axis starts from 0 because the loop adds input 0 as well. [2,3] and [2,5] on axis 1 give
    // [2,8].
    out[axis] = 0;
    for (const Slot* s : c.in) out[axis] += s->dims[axis];
    c.out[0]->dtype = c.in[0]->dtype;
    c.out[0]->dims = out;
}

// Writes the output front to back: for each outer index it appends one chunk from every part, in
// input order. Float inputs [2,3] and [2,5] on axis 1 give outer = 2 and chunks of 12 and 20
// bytes, so each pass writes one 32-byte output row.
struct ConcatKernel final : Kernel {
    struct Part {
        const std::byte* src;
        std::size_t chunk;  // bytes per outer index
    };
    std::vector<Part> parts;
    std::byte* dst = nullptr;
    std::int64_t outer = 0;
    void run() override {
        std::byte* d = dst;
        for (std::int64_t o = 0; o < outer; ++o) {
            for (const Part& p : parts) {
                std::memcpy(d, p.src + static_cast<std::size_t>(o) * p.chunk, p.chunk);
                d += p.chunk;
            }
        }
    }
};

std::unique_ptr<Kernel> buildConcat(NodeCtx& c) {
    // An empty output has nothing to copy, so the plan gets no step for it.
    if (c.out[0]->count == 0) return nullptr;
    std::size_t axis = concatAxis(c);
    const Shape& d0 = c.in[0]->dims;
    std::int64_t inner = product(d0, axis + 1, d0.size());
    auto k = std::make_unique<ConcatKernel>();
    k->outer = product(d0, 0, axis);
    for (const Slot* s : c.in) {
        std::size_t chunk = static_cast<std::size_t>(s->dims[axis] * inner) * dtypeSize(s->dtype);
        // An input that is empty along the axis adds no bytes, so leaving it out changes nothing
        // in the result and spares run() a zero-length copy.
        if (chunk > 0) k->parts.push_back({s->data, chunk});
    }
    k->dst = c.out[0]->data;
    return k;
}

// ---- Constant --------------------------------------------------------------------------------

void checkConstant(CheckCtx& c) {
    c.inputCount(0, 0);
    c.outputCount(1);
    // Counts the value attributes found. The count must end at exactly 1, because each later one
    // overwrites c.constant.
    int given = 0;
    if (const Attr* a = c.find("value")) {
        ++given;
        // The type is tested before the tensor, so an attribute of the wrong kind gets its own
        // message rather than a tensor decoding error.
        if (a->type != Attr::Type::Tensor) c.fail("attribute 'value' must be a tensor");
        if (!a->tensor) c.unsupported("attribute 'value': " + a->tensorError);
        c.constant = *a->tensor;
    }
    // These forms are read from opset 12 on. The single values become rank 0 tensors with empty
    // dims, and the lists become rank 1 tensors as long as the list.
    if (c.opset() >= 12) {
        if (std::optional<float> f = c.getFloat("value_float")) {
            ++given;
            c.constant = Tensor::floats({}, {*f});
        }
        if (const Attr* a = c.find("value_floats")) {
            ++given;
            if (a->type != Attr::Type::Floats) c.fail("attribute 'value_floats' must be a list of floats");
            c.constant = Tensor::floats({static_cast<std::int64_t>(a->floats.size())}, a->floats);
        }
        if (std::optional<std::int64_t> i = c.getInt("value_int")) {
            ++given;
            c.constant = Tensor::int64s({}, {*i});
        }
        if (std::optional<std::vector<std::int64_t>> v = c.getInts("value_ints")) {
            ++given;
            c.constant = Tensor::int64s({static_cast<std::int64_t>(v->size())}, *v);
        }
    }
    // sparse_value, value_string(s) stay unconsumed and are reported by finish().
    for (const char* other : {"sparse_value", "value_string", "value_strings"}) {
        // Runs before the count is tested, so a node with just value_string is reported as
        // unsupported and not as having 0 value attributes.
        for (const Attr& a : c.attrs) {
            if (a.name == other) c.unsupported("attribute '" + a.name + "'");
        }
    }
    if (given == 0) c.finish();  // an attribute this opset does not have (value_float before 12...)
    if (given != 1) c.fail("needs exactly one value attribute, has " + std::to_string(given));
    c.outTypes[0] = c.constant->dtype;
}

// Prepare calls infer on every node in the graph's list, so a Constant node still in that list
// stops the preparation here.
void inferConstant(NodeCtx& c) { c.fail("internal error: Constant is folded at load"); }

// ---- Slice -----------------------------------------------------------------------------------

void checkSlice(CheckCtx& c) {
    NodeParams& p = c.node.p;
    c.outputCount(1);
    c.require(0);
    // Below opset 10 the bounds are attributes and there are no steps. From opset 10 on they are
    // inputs 1 to 4, of which axes and steps may be absent.
    if (c.opset() < 10) {
        c.inputCount(1, 1);
        std::optional<std::vector<std::int64_t>> starts = c.getInts("starts"), ends = c.getInts("ends");
        if (!starts || !ends) c.fail("missing attribute 'starts' or 'ends'");
        p.sliceFromAttrs = true;
        p.starts = *starts;
        p.ends = *ends;
        if (std::optional<std::vector<std::int64_t>> axes = c.getInts("axes")) {
            p.hasAxes = true;
            p.axes = *axes;
        }
    } else {
        c.inputCount(3, 5);
        c.require(1);
        c.require(2);
        for (std::size_t i = 1; i < c.inTypes.size(); ++i) {
            c.allow(i, {I64, I32});
            // An absent optional input has no type and is skipped. The others are compared with
            // starts, which is required.
            if (c.inTypes[i] && c.type(i) != c.type(1)) c.fail("starts, ends, axes and steps must have one type");
        }
    }
    c.outTypes[0] = c.type(0);
}

// Has an entry for every input dimension, including those that are not sliced, which keep their
// full size, start 0 and step 1.
struct SlicePlan {
    Shape out;
    std::vector<std::int64_t> start, step;  // per input dim
};

// Expands operands that name a few axes into a plan for all dimensions. inferSlice uses just the
// output dims, and buildSlice calls it again for starts and steps. Along a dimension of 10, start
// 1, end 8 and step 3 give n = (8 - 1 - 1) / 3 + 1 = 3, the elements 1, 4 and 7.
SlicePlan slicePlan(const NodeCtx& c) {
    const NodeParams& p = c.node.p;
    const Shape& d = c.in[0]->dims;
    const std::int64_t r = static_cast<std::int64_t>(d.size());
    std::vector<std::int64_t> starts, ends, axes, steps;
    bool hasAxes = false, hasSteps = false;
    if (p.sliceFromAttrs) {
        starts = p.starts;
        ends = p.ends;
        hasAxes = p.hasAxes;
        axes = p.axes;
    } else {
        starts = c.constInts(1, "starts");
        ends = c.constInts(2, "ends");
        if (c.input(3)) {
            hasAxes = true;
            axes = c.constInts(3, "axes");
        }
        if (c.input(4)) {
            hasSteps = true;
            steps = c.constInts(4, "steps");
        }
    }
    if (!hasAxes) {
        // Without axes the k-th start belongs to dimension k, and dimensions beyond the last start
        // stay whole.
        axes.resize(starts.size());
        for (std::size_t k = 0; k < axes.size(); ++k) axes[k] = static_cast<std::int64_t>(k);
    }
    if (!hasSteps) steps.assign(starts.size(), 1);
    // The loop below indexes all four lists with the same k, so their lengths must agree first.
    if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size()) {
        c.fail("starts, ends, axes and steps have different lengths");
    }
    SlicePlan pl;
    pl.out = d;
    pl.start.assign(d.size(), 0);
    pl.step.assign(d.size(), 1);
    std::vector<bool> seen(d.size(), false);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t axis = static_cast<std::size_t>(normalizeAxis(c, axes[k], r));
        // The test uses the normalized axis, so -1 and 2 count as the same axis for a rank 3
        // input.
        if (seen[axis]) c.fail("axis " + std::to_string(axes[k]) + " is sliced twice");
        seen[axis] = true;
        const std::int64_t dim = d[axis], step = steps[k];
        if (step == 0) c.fail("a step of 0");
        // An empty dimension must leave before the clamps: for a negative step the upper bound dim
        // - 1 would be -1, below the lower bound 0, which std::clamp does not allow.
        if (dim == 0) {
            pl.out[axis] = 0;
            continue;
        }
        std::int64_t s = starts[k], e = ends[k];
        if (s < 0) s += dim;  // cannot overflow: dim >= 0
        if (e < 0) e += dim;
        std::int64_t n = 0;
        if (step > 0) {
            // Bounds beyond the dimension are cut to it, so a very large end simply means up to
            // the last element.
            s = std::clamp<std::int64_t>(s, 0, dim);
            e = std::clamp<std::int64_t>(e, 0, dim);
            // Rounds the division up without adding step to the distance, a sum that could
            // overflow for a huge step.
            if (e > s) n = (e - s - 1) / step + 1;
        } else {
            s = std::clamp<std::int64_t>(s, 0, dim - 1);
            // The end is exclusive, so going backwards it must be able to reach -1 for element 0
            // to be included. With dim 5, start -1, end -10 and step -2, s is 4, e is -1 and n is
            // 4 / 2 + 1 = 3: elements 4, 2 and 0.
            e = std::clamp<std::int64_t>(e, -1, dim - 1);
            if (s > e) {
                // The lowest int64 has no positive counterpart, so negating it would overflow. Its
                // magnitude is written directly as an unsigned value.
                std::uint64_t down = step == std::numeric_limits<std::int64_t>::min()
                                         ? std::uint64_t{1} << 63
                                         : static_cast<std::uint64_t>(-step);
                n = static_cast<std::int64_t>(static_cast<std::uint64_t>(s - e - 1) / down) + 1;
            }
        }
        pl.out[axis] = n;
        if (n <= 1) {  // the step is never taken; keep strides small
            pl.start[axis] = n == 1 ? s : 0;
            continue;
        }
        // With two or more elements the step's magnitude is smaller than dim, which bounds the
        // strides makeSlice derives from it.
        pl.start[axis] = s;
        pl.step[axis] = step;
    }
    return pl;
}

void inferSlice(NodeCtx& c) {
    c.out[0]->dtype = c.in[0]->dtype;
    c.out[0]->dims = slicePlan(c).out;
}

// Treats the last dimension as a row and steps through the outer ones like an odometer, with off
// as the current row's element offset. It needs at least one dimension and a non-empty output,
// which makeSlice and buildSlice ensure.
template <class E>
struct SliceKernel final : Kernel {
    const E* src = nullptr;  // at the first element of the slice
    E* dst = nullptr;
    std::vector<std::int64_t> dims, stride, idx;  // output dims; input element stride per output step
    std::int64_t total = 0;
    void run() override {
        const std::size_t r = dims.size();
        const std::int64_t n = dims[r - 1], s = stride[r - 1];
        const std::int64_t rows = total / n;
        // off restarts at 0 on each run, so the counters have to restart with it.
        std::fill(idx.begin(), idx.end(), 0);
        std::int64_t off = 0;
        E* out = dst;
        for (std::int64_t row = 0; row < rows; ++row, out += n) {
            const E* in = src + off;
            if (s == 1) {
                std::memcpy(out, in, static_cast<std::size_t>(n) * sizeof(E));
            } else {
                // s may be negative. src already points at the slice's first element, so the reads
                // then run backwards from there.
                for (std::int64_t j = 0; j < n; ++j) out[j] = in[j * s];
            }
            // Advances the next outer dimension. When one is exhausted, its whole travel is taken
            // back from off and the carry moves one dimension outwards. With a single dimension
            // the body does not run.
            for (std::size_t d = r - 1; d-- > 0;) {
                off += stride[d];
                if (++idx[d] < dims[d]) break;
                off -= stride[d] * dims[d];
                idx[d] = 0;
            }
        }
    }
};

// Walks from the last dimension to the first, with s as the element distance between neighbours in
// dimension q. Input [4,6] with starts [1,0] and steps [1,2] gives strides [6,2] and base 6, the
// first element of row 1.
template <class E>
std::unique_ptr<Kernel> makeSlice(NodeCtx& c, const SlicePlan& pl) {
    const Shape& d = c.in[0]->dims;
    auto k = std::make_unique<SliceKernel<E>>();
    std::int64_t s = 1, base = 0;
    std::vector<std::int64_t> stride(d.size());
    for (std::size_t q = d.size(); q-- > 0;) {
        stride[q] = s * pl.step[q];
        base += s * pl.start[q];
        s *= d[q];
    }
    k->src = reinterpret_cast<const E*>(c.in[0]->data) + base;
    k->dst = reinterpret_cast<E*>(c.out[0]->data);
    k->dims = pl.out;
    k->stride = std::move(stride);
    // A scalar has no dimensions, but run() reads the last one, so it is treated as a row of one
    // element.
    if (k->dims.empty()) {
        k->dims = {1};
        k->stride = {1};
    }
    k->idx.assign(k->dims.size(), 0);
    k->total = c.out[0]->count;
    return k;
}

std::unique_ptr<Kernel> buildSlice(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    SlicePlan pl = slicePlan(c);
    // Elements are moved as raw bits, so just their width selects the kernel: 8 bytes here, 4
    // bytes otherwise.
    if (dtypeSize(c.in[0]->dtype) == 8) return makeSlice<std::uint64_t>(c, pl);
    return makeSlice<std::uint32_t>(c, pl);
}

// ---- Gather ----------------------------------------------------------------------------------

void checkGather(CheckCtx& c) {
    c.inputCount(2, 2);
    c.outputCount(1);
    c.require(0);
    c.require(1);
    c.allow(1, {I64, I32});
    c.node.p.axis = c.getInt("axis").value_or(0);
    c.outTypes[0] = c.type(0);
}

std::size_t gatherAxis(const NodeCtx& c) {
    const Shape& d = c.in[0]->dims;
    if (d.empty()) c.fail("cannot gather from a scalar");
    return static_cast<std::size_t>(normalizeAxis(c, c.node.p.axis, static_cast<std::int64_t>(d.size())));
}

// Replaces the axis dimension with the whole shape of the indices. Data [5,4] and indices [2,3] on
// axis 0 give [2,3,4], and a scalar index drops the axis and gives [4].
void inferGather(NodeCtx& c) {
    const Shape& d = c.in[0]->dims;
    std::size_t axis = gatherAxis(c);
    Shape out(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(axis));
    out.insert(out.end(), c.in[1]->dims.begin(), c.in[1]->dims.end());
    out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(axis) + 1, d.end());
    c.out[0]->dtype = c.in[0]->dtype;
    c.out[0]->dims = out;
}

template <class I>
struct GatherKernel final : Kernel {
    const std::byte* data = nullptr;
    const I* indices = nullptr;
    std::byte* dst = nullptr;
    std::int64_t outer = 0, n = 0, inner = 0, count = 0;  // count: number of indices
    std::size_t esize = 0;
    // Both pointers serve the error message and refer to the graph, which SessionState keeps alive
    // by shared ownership.
    const Graph* g = nullptr;
    const NodeDesc* node = nullptr;

    [[noreturn]] void outOfRange(std::int64_t v) const {
        g->fail(node->label() + ": index " + std::to_string(v) + " is out of range for a dimension of size " +
                std::to_string(n));
    }

    void run() override {
        const std::size_t row = static_cast<std::size_t>(inner) * esize;
        std::byte* out = dst;
        for (std::int64_t o = 0; o < outer; ++o) {
            const std::byte* base = data + static_cast<std::size_t>(o * n) * row;
            for (std::int64_t j = 0; j < count; ++j, out += row) {
                std::int64_t v = indices[j];
                // A negative index counts from the end: with n = 5, -1 becomes 4, while -6 becomes
                // -1 and is rejected. The message shows the index as it was given.
                if (v < 0) v += n;
                if (v < 0 || v >= n) outOfRange(indices[j]);
                std::memcpy(out, base + static_cast<std::size_t>(v) * row, row);
            }
        }
    }
};

template <class I>
std::unique_ptr<Kernel> makeGather(NodeCtx& c) {
    const Shape& d = c.in[0]->dims;
    std::size_t axis = gatherAxis(c);
    auto k = std::make_unique<GatherKernel<I>>();
    k->data = c.in[0]->data;
    k->indices = reinterpret_cast<const I*>(c.in[1]->data);
    k->dst = c.out[0]->data;
    k->outer = product(d, 0, axis);
    k->n = d[axis];
    k->inner = product(d, axis + 1, d.size());
    k->count = c.in[1]->count;
    k->esize = dtypeSize(c.in[0]->dtype);
    k->g = &c.g;
    k->node = &c.node;
    // Their data is already in place when the kernel is built, whereas computed indices exist only
    // once the plan runs and are tested there.
    if (c.in[1]->constant) {  // constant indices: report a bad one at prepare
        for (std::int64_t j = 0; j < k->count; ++j) {
            std::int64_t v = k->indices[j];
            if (v < -k->n || v >= k->n) k->outOfRange(v);
        }
    }
    return k;
}

std::unique_ptr<Kernel> buildGather(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    // checkGather admits just the two integer types, so what is not Int32 here is Int64.
    if (c.in[1]->dtype == I32) return makeGather<std::int32_t>(c);
    return makeGather<std::int64_t>(c);
}

}  // namespace

const OpDef kShapeOps[] = {
    {"Identity", OpKind::Identity, checkIdentity, inferIdentity, buildNothing},
    {"Flatten", OpKind::Flatten, checkFlatten, inferFlatten, buildNothing},
    {"Reshape", OpKind::Reshape, checkReshape, inferReshape, buildNothing},
    {"Concat", OpKind::Concat, checkConcat, inferConcat, buildConcat},
    {"Constant", OpKind::Constant, checkConstant, inferConstant, buildNothing},
    {"Slice", OpKind::Slice, checkSlice, inferSlice, buildSlice},
    {"Gather", OpKind::Gather, checkGather, inferGather, buildGather},
};
// Derived from the table, so adding a row needs no second change.
const std::size_t kShapeOpCount = sizeof(kShapeOps) / sizeof(kShapeOps[0]);

}  // namespace bv::nn::detail
