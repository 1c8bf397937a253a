// Gemm, MatMul, Add, Sub, Mul, Relu, Tanh, Sigmoid, Softmax, ArgMax.
#include "platform/agents/internal/onnx_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bv::nn::detail {
namespace {

constexpr DType F32 = DType::Float32;
constexpr DType I64 = DType::Int64;
constexpr DType I32 = DType::Int32;

// A missing slot gives a null pointer, which is how an optional input can be passed through. The
// cast checks nothing, so T has to match the slot's dtype; the build functions pick T by switching
// on that dtype or rely on the check step having fixed it.
template <class T>
const T* cptr(const Slot* s) {
    return s ? reinterpret_cast<const T*>(s->data) : nullptr;
}
// Unlike cptr this reads the slot without a null test, so it is only for outputs that exist.
template <class T>
T* mptr(Slot* s) {
    return reinterpret_cast<T*>(s->data);
}

// Covers the half-open range [from, to). An empty range gives 1, so an axis at the very front or
// back yields an outer or inner extent of 1, and a batch with no dimensions counts as one matrix.
std::int64_t product(const Shape& d, std::size_t from, std::size_t to) {
    std::int64_t p = 1;
    for (std::size_t k = from; k < to; ++k) p *= d[k];
    return p;
}

// W output columns of R rows, accumulated in registers over all of K. R rows at once give the
// adds R times as many independent chains, so they are not waiting on each other's latency.
template <int R, int W>
[[gnu::always_inline]] inline void gemmBlock(std::int64_t N, std::int64_t K, const float* A, std::int64_t ars,
                                             std::int64_t acs, const float* B, float* Y) {
    // The sums start at zero, so with K = 0 the loop below is skipped and the block stores zeros,
    // which is the right product for an empty inner dimension.
    float acc[R][W] = {};
    for (std::int64_t k = 0; k < K; ++k) {
        const float* b = B + k * N;
        for (int r = 0; r < R; ++r) {
            // Both strides come from the caller, so a transposed A is read where it lies, without
            // a copy.
            const float av = A[r * ars + k * acs];
            for (int j = 0; j < W; ++j) acc[r][j] += av * b[j];
        }
    }
    // Y is overwritten, not added to. Each output cell belongs to exactly one block, so the caller
    // need not clear Y first.
    for (int r = 0; r < R; ++r)
        for (int j = 0; j < W; ++j) Y[r * N + j] = acc[r][j];
}

// One column width over every row, R rows at a time; an odd row left over joins the last
// block (R + 1 rows), where on its own it would cost as much as a whole block.
template <int R, int W>
[[gnu::always_inline]] inline void gemmColumns(std::int64_t M, std::int64_t N, std::int64_t K, const float* A,
                                               std::int64_t ars, std::int64_t acs, const float* B, float* Y) {
    std::int64_t i = 0;
    // The second condition stops the loop one block early when R + 1 rows remain. With R = 4 and M
    // = 9, rows 0-3 go as a block, then five are left and go together below; with M = 8 the loop
    // does two blocks and nothing remains.
    for (; M - i >= R && M - i != R + 1; i += R) gemmBlock<R, W>(N, K, A + i * ars, ars, acs, B, Y + i * N);
    if (M - i == R + 1) {
        gemmBlock<R + 1, W>(N, K, A + i * ars, ars, acs, B, Y + i * N);
        return;
    }
    // Reached with fewer than R rows left, for example the last three of M = 7 when R = 4.
    for (; i < M; ++i) gemmBlock<1, W>(N, K, A + i * ars, ars, acs, B, Y + i * N);
}

// The 32 wide columns: three rows a block fill twelve of the sixteen vector registers with
// sums; four would spill. The last one or two rows make a smaller block.
[[gnu::always_inline]] inline void gemmWideColumns(std::int64_t M, std::int64_t N, std::int64_t K, const float* A,
                                                   std::int64_t ars, std::int64_t acs, const float* B, float* Y) {
    // M = 7 splits into 3, 3 and 1 rows, M = 5 into 3 and 2. Each branch must advance i by the
    // number of rows it computed.
    for (std::int64_t i = 0; i < M;) {
        const std::int64_t left = M - i;
        if (left == 1) {
            gemmBlock<1, 32>(N, K, A + i * ars, ars, acs, B, Y + i * N);
            i += 1;
        } else if (left == 2) {
            gemmBlock<2, 32>(N, K, A + i * ars, ars, acs, B, Y + i * N);
            i += 2;
        } else {
            gemmBlock<3, 32>(N, K, A + i * ars, ars, acs, B, Y + i * N);
            i += 3;
        }
    }
}

// C[M,N] = A[M,K] * B[K,N]; A(i,k) = A[i*ars + k*acs]; B row-major with N columns. Each output
// is summed over k in order, so the result does not depend on the blocking, nor on the vector
// width the machine picks (AVX2 has no fused multiply-add: the same bits as SSE).
[[gnu::target_clones("avx2", "default")]] void gemmCore(std::int64_t M, std::int64_t N, std::int64_t K,
                                                        const float* A, std::int64_t ars, std::int64_t acs,
                                                        const float* B, float* Y) {
    // Column blocks outside, rows inside: a block of B (K x 32, 16 KB for K = 128) stays in the
    // first-level cache while every row of a batch of agents goes over it. The last few columns
    // (a policy's three logits) take eight rows at a time, or each would be one long chain.
    std::int64_t j = 0;
    // N = 45 splits into columns 0-31, 32-39, 40-43 and 44. Only the start of B and Y moves by j;
    // N is still passed in full because it is the row stride of both. The helpers are forced
    // inline so that their loops are compiled for the instruction set of each clone of this
    // function.
    for (; j + 32 <= N; j += 32) gemmWideColumns(M, N, K, A, ars, acs, B + j, Y + j);
    for (; j + 8 <= N; j += 8) gemmColumns<4, 8>(M, N, K, A, ars, acs, B + j, Y + j);
    for (; j + 4 <= N; j += 4) gemmColumns<8, 4>(M, N, K, A, ars, acs, B + j, Y + j);
    // At most three columns can be left after the loop of fours. The width is a template argument,
    // so each remainder needs its own case.
    switch (N - j) {
    case 3: gemmColumns<8, 3>(M, N, K, A, ars, acs, B + j, Y + j); break;
    case 2: gemmColumns<8, 2>(M, N, K, A, ars, acs, B + j, Y + j); break;
    case 1: gemmColumns<8, 1>(M, N, K, A, ars, acs, B + j, Y + j); break;
    default: break;
    }
}

// ---- Add, Sub, Mul ---------------------------------------------------------------------------

struct AddOp {
    template <class T>
    static T f(T a, T b) {
        // Signed overflow is undefined in C++, so integers are added as unsigned and wrap: for
        // int32, 2147483647 + 1 gives -2147483648. Floats take the plain path.
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
        } else {
            return a + b;
        }
    }
};
struct SubOp {
    template <class T>
    static T f(T a, T b) {
        // Goes through unsigned for the same reason as AddOp: -2147483648 - 1 wraps to 2147483647
        // in int32.
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
        } else {
            return a - b;
        }
    }
};
struct MulOp {
    template <class T>
    static T f(T a, T b) {
        // The product keeps the low bits of the result, so 65536 * 65536 in int32 gives 0 instead
        // of undefined behaviour.
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
        } else {
            return a * b;
        }
    }
};

// Shared by Add, Sub and Mul. It settles which of three shape rules applies later: before opset 7
// exactly one of legacyBroadcast and legacyExact is set, and from opset 7 on this function sets
// neither, which sends inferBinary to broadcastShapes.
void checkBinary(CheckCtx& c) {
    c.inputCount(2, 2);
    c.outputCount(1);
    c.require(0);
    c.require(1);
    if (c.opset() < 7) {
        c.ignore("consumed_inputs");
        bool broadcast = c.getFlag("broadcast", false);
        c.node.p.legacyBroadcast = broadcast;
        c.node.p.legacyExact = !broadcast;
        // Whether the attribute was given is recorded separately, because the default position
        // depends on both ranks and legacyExpand can only work it out once the shapes are there.
        if (std::optional<std::int64_t> axis = c.getInt("axis")) {
            c.node.p.hasLegacyAxis = true;
            c.node.p.axis = *axis;
        }
    }
    // Only input 0 is held to the type list; the equality test below extends the limit to input 1.
    // buildBinary relies on this when it reads both inputs as the type of input 0.
    c.allow(0, {F32, I64, I32});
    if (c.type(1) != c.type(0)) {
        c.fail(std::string("inputs have different types (") + dtypeName(c.type(0)) + " and " + dtypeName(c.type(1)) +
               ")");
    }
    c.outTypes[0] = c.type(0);
}

// Opset < 7 with broadcast=1: B's shape lines up with A's starting at `axis` (default: the tail).
Shape legacyExpand(const NodeCtx& c, const Shape& a, const Shape& b) {
    const NodeParams& p = c.node.p;
    std::int64_t ra = static_cast<std::int64_t>(a.size()), rb = static_cast<std::int64_t>(b.size());
    // The default puts B at the tail: with A of rank 3 and B of rank 1 the axis is 2. A negative
    // axis counts from the end of A, so -2 becomes 1.
    std::int64_t axis = p.hasLegacyAxis ? p.axis : ra - rb;
    if (axis < 0) axis += ra;
    // The rank test is needed on its own: with ra = 1 and rb = 2 the default axis is -1, which the
    // line above has already turned into a valid-looking 0.
    if (rb > ra || axis < 0 || axis + rb > ra) {
        c.fail("shape mismatch: cannot broadcast " + shapeString(b) + " into " + shapeString(a) + " at axis " +
               std::to_string(axis));
    }
    // B is padded with ones to the rank of A, so that the right-aligned broadcastStrides then
    // works for it too. A = [2,3,4], B = [3] and axis = 1 give [1,3,1].
    Shape out(a.size(), 1);
    for (std::int64_t k = 0; k < rb; ++k) {
        if (b[k] != a[axis + k] && b[k] != 1) {
            c.fail("shape mismatch: cannot broadcast " + shapeString(b) + " into " + shapeString(a) + " at axis " +
                   std::to_string(axis));
        }
        out[axis + k] = b[k];
    }
    return out;
}

// In both legacy modes the result has the shape of A, as only B may be stretched. From opset 7
// either side may be.
void inferBinary(NodeCtx& c) {
    const Slot& a = *c.in[0];
    const Slot& b = *c.in[1];
    Shape out;
    if (c.node.p.legacyExact) {
        if (a.dims != b.dims) {
            c.fail("shape mismatch: " + shapeString(a.dims) + " and " + shapeString(b.dims) +
                   " (before opset 7 shapes must match unless broadcast=1)");
        }
        out = a.dims;
    } else if (c.node.p.legacyBroadcast) {
        // Called only for its shape checks; makeBinary calls it again to get the padded shape.
        legacyExpand(c, a.dims, b.dims);
        out = a.dims;
    } else {
        out = broadcastShapes(c, a.dims, b.dims);
    }
    c.out[0]->dtype = a.dtype;
    c.out[0]->dims = out;
}

// Element strides of `in` (right-aligned) over `out`; 0 where `in` is broadcast.
std::vector<std::int64_t> broadcastStrides(const Shape& in, const Shape& out) {
    std::vector<std::int64_t> st(out.size(), 0);
    std::int64_t s = 1;
    // Walks both shapes from the last dimension back. For in = [3,1] over out = [2,3,4] the
    // strides come out as [0,1,0]: the unit dimension and the missing leading one repeat the same
    // elements.
    for (std::size_t n = 0; n < out.size() && n < in.size(); ++n) {
        std::size_t d = out.size() - 1 - n;
        std::int64_t dim = in[in.size() - 1 - n];
        st[d] = dim == 1 ? 0 : s;
        s *= dim;
    }
    return st;
}

// Applies Op over a loop nest that makeBinary has already flattened. dims, sa, sb and idx have
// equal length and at least one entry, and no entry of dims is 0, since run divides by the last
// one. The kernel keeps raw pointers, so the slots' buffers must stay in place for as long as it
// is run.
template <class T, class Op>
struct BinaryKernel final : Kernel {
    const T* a = nullptr;
    const T* b = nullptr;
    T* o = nullptr;
    std::vector<std::int64_t> dims, sa, sb, idx;  // collapsed loop, outer dims first
    std::int64_t total = 0;

    // __restrict promises that the output overlaps neither input; writing in place over an operand
    // would break that promise.
    static void inner(T* __restrict o, const T* a, const T* b, std::int64_t n, std::int64_t sa, std::int64_t sb) {
        // The first three cases have fixed strides, which leaves simple loops for the compiler to
        // vectorise, and a broadcast operand is read just once. The last case takes any strides;
        // it serves the single-element loop, where makeBinary sets both to 0.
        if (sa == 1 && sb == 1) {
            for (std::int64_t j = 0; j < n; ++j) o[j] = Op::f(a[j], b[j]);
        } else if (sa == 1 && sb == 0) {
            const T bv = *b;
            for (std::int64_t j = 0; j < n; ++j) o[j] = Op::f(a[j], bv);
        } else if (sa == 0 && sb == 1) {
            const T av = *a;
            for (std::int64_t j = 0; j < n; ++j) o[j] = Op::f(av, b[j]);
        } else {
            for (std::int64_t j = 0; j < n; ++j) o[j] = Op::f(a[j * sa], b[j * sb]);
        }
    }

    void run() override {
        const std::size_t r = dims.size();
        const std::int64_t n = dims[r - 1];
        const std::int64_t rows = total / n;
        std::fill(idx.begin(), idx.end(), 0);
        std::int64_t offA = 0, offB = 0;
        T* out = o;
        for (std::int64_t row = 0; row < rows; ++row, out += n) {
            inner(out, a + offA, b + offB, n, sa[r - 1], sb[r - 1]);
            // Counts up like an odometer over the outer dimensions, innermost first. When idx[d]
            // reaches dims[d], its whole advance is taken back from the offsets and the carry goes
            // to the next dimension out. With dims = {2,3,4} there are 6 rows, and after the third
            // one idx[1] returns to 0 and idx[0] becomes 1. With a single dimension the body never
            // runs.
            for (std::size_t d = r - 1; d-- > 0;) {
                offA += sa[d];
                offB += sb[d];
                if (++idx[d] < dims[d]) break;
                offA -= sa[d] * dims[d];
                offB -= sb[d] * dims[d];
                idx[d] = 0;
            }
        }
    }
};

template <class T, class Op>
std::unique_ptr<Kernel> makeBinary(NodeCtx& c) {
    const Slot& A = *c.in[0];
    const Slot& B = *c.in[1];
    Slot& O = *c.out[0];
    // An empty output needs no kernel, and returning here keeps a zero dimension away from the
    // division in run.
    if (O.count == 0) return nullptr;
    Shape bdims = c.node.p.legacyBroadcast ? legacyExpand(c, A.dims, B.dims) : B.dims;
    std::vector<std::int64_t> sa = broadcastStrides(A.dims, O.dims);
    std::vector<std::int64_t> sb = broadcastStrides(bdims, O.dims);
    // Drop unit dims, then merge neighbours that both operands walk linearly.
    auto k = std::make_unique<BinaryKernel<T, Op>>();
    std::vector<std::int64_t> d2, a2, b2;
    for (std::size_t d = 0; d < O.dims.size(); ++d) {
        if (O.dims[d] == 1) continue;
        // Two neighbours can be one loop if, for both operands, a step in the outer one equals a
        // full pass over the inner one. A = [2,3,4] has strides 12, 4, 1 and B = [3,4] has 0, 4,
        // 1: the first two dimensions stay apart because 0 is not 4 * 3, the last two merge, and
        // the loop becomes {2,12}. A scalar B has stride 0 throughout, so everything merges into
        // one loop of 24.
        if (!d2.empty() && a2.back() == sa[d] * O.dims[d] && b2.back() == sb[d] * O.dims[d]) {
            d2.back() *= O.dims[d];
            a2.back() = sa[d];
            b2.back() = sb[d];
        } else {
            d2.push_back(O.dims[d]);
            a2.push_back(sa[d]);
            b2.push_back(sb[d]);
        }
    }
    // A rank-0 output, or one made of unit dimensions only, leaves nothing in the list. One pass
    // over one element stands in, because run reads dims[r - 1].
    if (d2.empty()) {
        d2 = {1};
        a2 = {0};
        b2 = {0};
    }
    k->dims = std::move(d2);
    k->sa = std::move(a2);
    k->sb = std::move(b2);
    k->idx.assign(k->dims.size(), 0);
    k->total = O.count;
    k->a = cptr<T>(&A);
    k->b = cptr<T>(&B);
    k->o = mptr<T>(&O);
    return k;
}

template <class Op>
std::unique_ptr<Kernel> buildBinary(NodeCtx& c) {
    switch (c.in[0]->dtype) {
        case F32: return makeBinary<float, Op>(c);
        case I64: return makeBinary<std::int64_t, Op>(c);
        case I32: return makeBinary<std::int32_t, Op>(c);
    }
    return nullptr;
}

// ---- Relu, Tanh, Sigmoid ---------------------------------------------------------------------

struct ReluF {
    template <class T>
    static T f(T x) {
        // max(0, x) that keeps a NaN a NaN; -0 still gives +0.
        return x > T(0) || x != x ? x : T(0);
    }
};
// tanh as the rational approximation Eigen uses (numerator degree 13, denominator 6, clamped to
// +-7.9053): only +, *, / and compares, so it vectorises (tanhArray) and gives the same bits on every
// machine. Checked against double-precision tanh over all floats: at most 3.9e-7 off (6 ulp near
// |x| = 5.8, under 2 ulp below |x| = 1); NaN stays NaN, +-inf gives +-1. std::tanh is about four
// times slower here.
struct TanhF {
    // The coefficients run from the highest power down, as the Horner loops in f expect. tanhArray
    // uses the same tables, so a change here reaches both paths.
    static constexpr float kClamp = 7.90531110763549805f;
    static constexpr float kP[7] = {-2.76076847742355e-16f, 2.00018790482477e-13f, -8.60467152213735e-11f,
                                    5.12229709037114e-08f,  1.48572235717979e-05f, 6.37261928875436e-04f,
                                    4.89352455891786e-03f};
    static constexpr float kQ[4] = {1.19825839466702e-06f, 1.18534705686654e-04f, 2.26843463243900e-03f,
                                    4.89352518554385e-03f};
    static float f(float x) {
        // A NaN fails both comparisons and so passes through unclamped.
        float v = x > kClamp ? kClamp : x;
        v = v < -kClamp ? -kClamp : v;
        const float v2 = v * v;
        float p = kP[0];
        for (int i = 1; i < 7; ++i) p = p * v2 + kP[i];
        float q = kQ[0];
        for (int i = 1; i < 4; ++i) q = q * v2 + kQ[i];
        // p and q are polynomials in v squared; the extra factor v makes the quotient odd. Near
        // zero it reduces to v * kP[6] / kQ[3], and as those two are almost equal the result is
        // close to x itself.
        return p * v / q;
    }
};

// Every policy layer ends in tanh. The compiler keeps the clamps as branches, so four at a time
// by hand: min and max keep a NaN as the compares above do, the rest is the same arithmetic in
// the same order, so the same bits.
void tanhArray(const float* __restrict in, float* __restrict out, std::int64_t n) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    const __m128 hi = _mm_set1_ps(TanhF::kClamp), lo = _mm_set1_ps(-TanhF::kClamp);
    for (; i + 4 <= n; i += 4) {
        // The operand order matters: these instructions return their second operand when either
        // one is NaN, so the input has to stand second in both. Swapped, a NaN would turn into a
        // clamp limit.
        const __m128 v = _mm_max_ps(lo, _mm_min_ps(hi, _mm_loadu_ps(in + i)));
        const __m128 v2 = _mm_mul_ps(v, v);
        __m128 p = _mm_set1_ps(TanhF::kP[0]);
        for (int k = 1; k < 7; ++k) p = _mm_add_ps(_mm_mul_ps(p, v2), _mm_set1_ps(TanhF::kP[k]));
        __m128 q = _mm_set1_ps(TanhF::kQ[0]);
        for (int k = 1; k < 4; ++k) q = _mm_add_ps(_mm_mul_ps(q, v2), _mm_set1_ps(TanhF::kQ[k]));
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_mul_ps(p, v), q));
    }
#endif
    // Finishes what the vector loop left, for example the last 2 of 10 elements, or does the whole
    // array where SSE2 is not available.
    for (; i < n; ++i) out[i] = TanhF::f(in[i]);
}

struct SigmoidF {
    static float f(float x) {
        // Each sign uses the form whose exponent is not positive, so exp cannot overflow. For x =
        // -100 the upper form would need exp(100), which is beyond float range, while exp(x) / (1
        // + exp(x)) just gets very small. A NaN fails the comparison and comes out as NaN below.
        if (x >= 0.0f) return 1.0f / (1.0f + std::exp(-x));
        const float e = std::exp(x);
        return e / (1.0f + e);
    }
};

// One elementwise loop for every unary operator. Tanh is sent to its hand-vectorised version at
// compile time. Input and output must not overlap, since both loops use __restrict pointers.
template <class T, class F>
struct UnaryKernel final : Kernel {
    const T* x = nullptr;
    T* y = nullptr;
    std::int64_t n = 0;
    void run() override {
        if constexpr (std::is_same_v<F, TanhF>) {
            tanhArray(x, y, n);
        } else {
            const T* __restrict in = x;
            T* __restrict out = y;
            for (std::int64_t i = 0; i < n; ++i) out[i] = F::f(in[i]);
        }
    }
};

template <class T, class F>
std::unique_ptr<Kernel> makeUnary(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    auto k = std::make_unique<UnaryKernel<T, F>>();
    k->x = cptr<T>(c.in[0]);
    k->y = mptr<T>(c.out[0]);
    k->n = c.out[0]->count;
    return k;
}

void checkUnaryFloat(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    if (c.opset() < 6) c.ignore("consumed_inputs");
    c.allow(0, {F32});
    c.outTypes[0] = c.type(0);
}

void checkRelu(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    if (c.opset() < 6) c.ignore("consumed_inputs");
    // Integer inputs are accepted from opset 14 on; below that, buildRelu only gets to see floats.
    if (c.opset() >= 14) {
        c.allow(0, {F32, I32, I64});
    } else {
        c.allow(0, {F32});
    }
    c.outTypes[0] = c.type(0);
}

void inferSame(NodeCtx& c) {
    c.out[0]->dtype = c.in[0]->dtype;
    c.out[0]->dims = c.in[0]->dims;
}

std::unique_ptr<Kernel> buildRelu(NodeCtx& c) {
    switch (c.in[0]->dtype) {
        case F32: return makeUnary<float, ReluF>(c);
        case I64: return makeUnary<std::int64_t, ReluF>(c);
        case I32: return makeUnary<std::int32_t, ReluF>(c);
    }
    return nullptr;
}
std::unique_ptr<Kernel> buildTanh(NodeCtx& c) { return makeUnary<float, TanhF>(c); }
std::unique_ptr<Kernel> buildSigmoid(NodeCtx& c) { return makeUnary<float, SigmoidF>(c); }

// ---- Gemm ------------------------------------------------------------------------------------

void checkGemm(CheckCtx& c) {
    // Before opset 11 the third input C is not optional, so exactly three inputs are expected;
    // later, two or three.
    c.inputCount(c.opset() < 11 ? 3 : 2, 3);
    c.outputCount(1);
    c.require(0);
    c.require(1);
    NodeParams& p = c.node.p;
    p.alpha = c.getFloat("alpha").value_or(1.0f);
    p.beta = c.getFloat("beta").value_or(1.0f);
    p.transA = c.getFlag("transA", false);
    p.transB = c.getFlag("transB", false);
    if (c.opset() < 7) {
        p.legacyBroadcast = c.getFlag("broadcast", false);
        p.legacyExact = !p.legacyBroadcast;
    }
    c.allow(0, {F32});
    c.allow(1, {F32});
    c.allow(2, {F32});
    c.outTypes[0] = F32;
}

// Sizes after the transposes are applied: the result is M x N and K is the length summed over.
struct GemmDims {
    std::int64_t M, N, K;
};

GemmDims gemmDims(const NodeCtx& c) {
    const Slot& A = *c.in[0];
    const Slot& B = *c.in[1];
    if (A.dims.size() != 2 || B.dims.size() != 2) {
        c.fail("shape mismatch: A and B must be 2-D, they are " + shapeString(A.dims) + " and " + shapeString(B.dims));
    }
    const NodeParams& p = c.node.p;
    // With transA an A of shape [5,3] gives M = 3 and K = 5. B is read the same way, and its K
    // must agree.
    std::int64_t M = p.transA ? A.dims[1] : A.dims[0];
    std::int64_t K = p.transA ? A.dims[0] : A.dims[1];
    std::int64_t K2 = p.transB ? B.dims[1] : B.dims[0];
    std::int64_t N = p.transB ? B.dims[0] : B.dims[1];
    if (K != K2) {
        c.fail("shape mismatch: A " + shapeString(A.dims) + (p.transA ? " (transposed)" : "") + " and B " +
               shapeString(B.dims) + (p.transB ? " (transposed)" : "") + " have inner dimensions " + std::to_string(K) +
               " and " + std::to_string(K2));
    }
    return {M, N, K};
}

void inferGemm(NodeCtx& c) {
    GemmDims g = gemmDims(c);
    // C is matched from its last dimension back, so n = 0 is compared with N and n = 1 with M. For
    // a 2 x 4 result, shapes [4], [2,1] and [] fit, while [2] does not because it lines up with N.
    // The rank limit also keeps 1 - n from going below zero.
    if (const Slot* C = c.input(2)) {
        Shape target{g.M, g.N};
        bool ok = C->dims.size() <= 2;
        if (ok && c.node.p.legacyExact) ok = C->dims == target;
        for (std::size_t n = 0; ok && n < C->dims.size(); ++n) {
            std::int64_t d = C->dims[C->dims.size() - 1 - n];
            ok = d == 1 || d == target[1 - n];
        }
        if (!ok) {
            c.fail("shape mismatch: C " + shapeString(C->dims) + " does not broadcast to the result " +
                   shapeString(target));
        }
    }
    c.out[0]->dtype = F32;
    c.out[0]->dims = {g.M, g.N};
}

// Computes alpha * A * B + beta * C. gemmCore needs B as K x N, so B points either at the input or
// at packed, which this kernel owns. Once B points there, packed must not be resized. csM and csN
// are the steps through C per row and per column, 0 where C is broadcast.
struct GemmKernel final : Kernel {
    const float* A = nullptr;
    const float* B = nullptr;  // K x N row-major (packed, transposed per run, or the input itself)
    const float* Braw = nullptr;
    const float* C = nullptr;
    float* Y = nullptr;
    std::int64_t M = 0, N = 0, K = 0, ars = 0, acs = 0, csM = 0, csN = 0;
    float alpha = 1, beta = 1;
    bool transposeEachRun = false;
    std::vector<float> packed;

    void run() override {
        // A B that is not constant may hold new values in each run, so its transpose has to be
        // redone before gemmCore reads it.
        if (transposeEachRun) {
            // Braw is N x K.
            for (std::int64_t j = 0; j < N; ++j) {
                for (std::int64_t k = 0; k < K; ++k) packed[static_cast<std::size_t>(k * N + j)] = Braw[j * K + k];
            }
        }
        gemmCore(M, N, K, A, ars, acs, B, Y);
        // gemmCore has by now filled Y with the bare product, so scaling and the addition of C
        // happen in place, in one pass over each row. Without C and with alpha equal to 1, Y is
        // already final.
        if (C) {
            for (std::int64_t i = 0; i < M; ++i) {
                float* __restrict y = Y + i * N;
                const float* c = C + i * csM;
                for (std::int64_t j = 0; j < N; ++j) y[j] = alpha * y[j] + beta * c[j * csN];
            }
        } else if (alpha != 1.0f) {
            for (std::int64_t i = 0; i < M * N; ++i) Y[i] *= alpha;
        }
    }
};

std::unique_ptr<Kernel> buildGemm(NodeCtx& c) {
    GemmDims g = gemmDims(c);
    if (c.out[0]->count == 0) return nullptr;
    const NodeParams& p = c.node.p;
    auto k = std::make_unique<GemmKernel>();
    k->M = g.M;
    k->N = g.N;
    k->K = g.K;
    k->alpha = p.alpha;
    k->beta = p.beta;
    k->A = cptr<float>(c.in[0]);
    // A transposed A is stored as K x M, so element (i,k) lies at i + k * M. For M = 2 and K = 3,
    // element (1,2) is at 1 + 2 * 2 = 5, the last of the six.
    k->ars = p.transA ? 1 : g.K;
    k->acs = p.transA ? g.M : 1;
    const Slot& B = *c.in[1];
    const float* braw = cptr<float>(&B);
    if (!p.transB) {
        k->B = braw;
    } else if (B.constant) {
        // A constant B is transposed once here, and the runs then pay nothing for it.
        k->packed.resize(static_cast<std::size_t>(g.K * g.N));
        for (std::int64_t j = 0; j < g.N; ++j) {
            for (std::int64_t q = 0; q < g.K; ++q) k->packed[static_cast<std::size_t>(q * g.N + j)] = braw[j * g.K + q];
        }
        k->B = k->packed.data();
    } else {
        // Only the buffer is set up here; run fills it from Braw each time. Its size is fixed at
        // this point, so the pointer taken below stays valid.
        k->packed.resize(static_cast<std::size_t>(g.K * g.N));
        k->Braw = braw;
        k->B = k->packed.data();
        k->transposeEachRun = true;
    }
    if (const Slot* C = c.input(2)) {
        k->C = cptr<float>(C);
        const Shape& d = C->dims;
        // For C of shape [M,N] the steps are N and 1, for [1,N] 0 and 1, for [M,1] 1 and 0. A 1-D
        // C repeats for each row, so csM stays 0, and a scalar leaves both at 0.
        if (d.size() == 2) {
            k->csM = d[0] == 1 ? 0 : d[1];
            k->csN = d[1] == 1 ? 0 : 1;
        } else if (d.size() == 1) {
            k->csN = d[0] == 1 ? 0 : 1;
        }
        if (C->count == 0) k->C = nullptr;  // cannot happen for a valid broadcast unless M*N == 0
    }
    k->Y = mptr<float>(c.out[0]);
    return k;
}

// ---- MatMul ----------------------------------------------------------------------------------

void checkMatMul(CheckCtx& c) {
    c.inputCount(2, 2);
    c.outputCount(1);
    c.require(0);
    c.require(1);
    c.allow(0, {F32});
    c.allow(1, {F32});
    c.outTypes[0] = F32;
}

// The sizes of one matrix product, the full output shape and, if asked for, where each batch finds
// its matrices in A and B.
struct MatMulPlan {
    std::int64_t M = 1, N = 1, K = 1;
    Shape out;
    std::vector<std::int64_t> aOff, bOff;  // per batch, in elements
};

// Used twice: inferMatMul wants only the shape, while buildMatMul also asks for the offsets.
MatMulPlan matmulPlan(const NodeCtx& c, bool offsets) {
    const Shape& a0 = c.in[0]->dims;
    const Shape& b0 = c.in[1]->dims;
    if (a0.empty() || b0.empty()) c.fail("shape mismatch: MatMul inputs must have rank 1 or more");
    Shape a = a0, b = b0;
    bool aVec = a.size() == 1, bVec = b.size() == 1;
    // A 1-D left operand is treated as one row and a 1-D right operand as one column. The added
    // dimension is left out of the output again below, so [2,3] times [3] gives [2], and [3] times
    // [3] gives a scalar.
    if (aVec) a.insert(a.begin(), 1);
    if (bVec) b.push_back(1);
    MatMulPlan pl;
    pl.M = a[a.size() - 2];
    pl.K = a[a.size() - 1];
    pl.N = b[b.size() - 1];
    if (b[b.size() - 2] != pl.K) {
        c.fail("shape mismatch: " + shapeString(a0) + " times " + shapeString(b0) + " (inner dimensions " +
               std::to_string(pl.K) + " and " + std::to_string(b[b.size() - 2]) + ")");
    }
    // All but the last two dimensions are batch dimensions, and these broadcast against each
    // other.
    Shape ab(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
    Shape batch = broadcastShapes(c, ab, bb);
    pl.out = batch;
    if (!aVec) pl.out.push_back(pl.M);
    if (!bVec) pl.out.push_back(pl.N);
    if (offsets) {
        // These strides count whole matrices and are scaled to elements below. With batch shapes
        // [2,1] for A and [5] for B the joint batch is [2,5]; batch 7 has idx {1,2} and so uses
        // matrix 1 of A and matrix 2 of B. With no batch dimensions there is one entry, with
        // offset 0 on both sides.
        std::vector<std::int64_t> sa = broadcastStrides(ab, batch), sb = broadcastStrides(bb, batch);
        std::int64_t count = product(batch, 0, batch.size());
        std::vector<std::int64_t> idx(batch.size(), 0);
        for (std::int64_t n = 0; n < count; ++n) {
            std::int64_t oa = 0, ob = 0;
            for (std::size_t d = 0; d < batch.size(); ++d) {
                oa += idx[d] * sa[d];
                ob += idx[d] * sb[d];
            }
            pl.aOff.push_back(oa * pl.M * pl.K);
            pl.bOff.push_back(ob * pl.K * pl.N);
            // The last batch dimension moves fastest, which is the order in which MatMulKernel
            // lays the results out in Y.
            for (std::size_t d = batch.size(); d-- > 0;) {
                if (++idx[d] < batch[d]) break;
                idx[d] = 0;
            }
        }
    }
    return pl;
}

void inferMatMul(NodeCtx& c) {
    c.out[0]->dtype = F32;
    c.out[0]->dims = matmulPlan(c, false).out;
}

struct MatMulKernel final : Kernel {
    const float* A = nullptr;
    const float* B = nullptr;
    float* Y = nullptr;
    std::int64_t M = 0, N = 0, K = 0;
    std::vector<std::int64_t> aOff, bOff;
    void run() override {
        const std::size_t batches = aOff.size();
        for (std::size_t n = 0; n < batches; ++n) {
            // A is never transposed here, so its strides are K and 1. Results are packed one after
            // another, M * N elements each, even where batches share an input matrix.
            gemmCore(M, N, K, A + aOff[n], K, 1, B + bOff[n], Y + static_cast<std::int64_t>(n) * M * N);
        }
    }
};

std::unique_ptr<Kernel> buildMatMul(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    MatMulPlan pl = matmulPlan(c, true);
    auto k = std::make_unique<MatMulKernel>();
    k->A = cptr<float>(c.in[0]);
    k->B = cptr<float>(c.in[1]);
    k->Y = mptr<float>(c.out[0]);
    k->M = pl.M;
    k->N = pl.N;
    k->K = pl.K;
    k->aOff = std::move(pl.aOff);
    k->bOff = std::move(pl.bOff);
    return k;
}

// ---- Softmax ---------------------------------------------------------------------------------

void checkSoftmax(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    c.allow(0, {F32});
    NodeParams& p = c.node.p;
    // Before opset 13 everything from the axis on is normalised as one block, with axis 1 by
    // default. Later only the axis itself is, and the default is the last one.
    p.coerce2d = c.opset() < 13;
    p.axis = c.getInt("axis").value_or(p.coerce2d ? 1 : -1);
    c.outTypes[0] = F32;
}

// Views a tensor of any rank as outer x n x inner, with the reduced axis in the middle. Element
// (o,k,i) lies at (o * n + k) * inner + i, so neighbours along the axis are inner elements apart.
struct Extent {
    std::int64_t outer = 1, n = 1, inner = 1;
};

Extent softmaxExtent(const NodeCtx& c) {
    const Shape& d = c.in[0]->dims;
    std::int64_t r = static_cast<std::int64_t>(d.size());
    if (r == 0) c.fail("Softmax needs an input of rank 1 or more");
    std::size_t axis = static_cast<std::size_t>(normalizeAxis(c, c.node.p.axis, r));
    Extent e;
    e.outer = product(d, 0, axis);
    // For shape [2,3,4] and axis 1 the older rule gives outer 2, n 12, inner 1; the newer one
    // gives outer 2, n 3, inner 4.
    if (c.node.p.coerce2d) {
        e.n = product(d, axis, d.size());
    } else {
        e.n = d[axis];
        e.inner = product(d, axis + 1, d.size());
    }
    return e;
}

void inferSoftmax(NodeCtx& c) {
    // The result is dropped; the call is there so that a bad rank or axis fails during shape
    // inference.
    softmaxExtent(c);
    inferSame(c);
}

struct SoftmaxKernel final : Kernel {
    const float* x = nullptr;
    float* y = nullptr;
    Extent e;
    void run() override {
        const std::int64_t n = e.n, inner = e.inner;
        for (std::int64_t o = 0; o < e.outer; ++o) {
            for (std::int64_t i = 0; i < inner; ++i) {
                const float* xs = x + o * n * inner + i;
                float* ys = y + o * n * inner + i;
                // Reading the first element needs n >= 1, which holds because buildSoftmax makes
                // no kernel for an empty output.
                float m = xs[0];
                for (std::int64_t k = 1; k < n; ++k) m = std::max(m, xs[k * inner]);
                float sum = 0.0f;
                for (std::int64_t k = 0; k < n; ++k) {
                    // Subtracting the maximum changes no ratio but makes the largest exponent 0,
                    // so finite inputs cannot overflow and the sum is at least about 1. For {1000,
                    // 1000} both terms are 1 and each result is 0.5; without the shift it would be
                    // infinity over infinity.
                    const float v = std::exp(xs[k * inner] - m);
                    ys[k * inner] = v;
                    sum += v;
                }
                // The division needs the complete sum, hence a separate pass.
                for (std::int64_t k = 0; k < n; ++k) ys[k * inner] /= sum;
            }
        }
    }
};

std::unique_ptr<Kernel> buildSoftmax(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    auto k = std::make_unique<SoftmaxKernel>();
    k->e = softmaxExtent(c);
    k->x = cptr<float>(c.in[0]);
    k->y = mptr<float>(c.out[0]);
    return k;
}

// ---- ArgMax ----------------------------------------------------------------------------------

void checkArgMax(CheckCtx& c) {
    c.inputCount(1, 1);
    c.outputCount(1);
    c.require(0);
    c.allow(0, {F32, I64, I32});
    NodeParams& p = c.node.p;
    p.axis = c.getInt("axis").value_or(0);
    p.keepdims = c.getFlag("keepdims", true);
    // select_last_index is read only from opset 12 on; below that this function leaves the
    // parameter as it was.
    if (c.opset() >= 12) p.selectLastIndex = c.getFlag("select_last_index", false);
    c.outTypes[0] = I64;
}

Extent argmaxExtent(const NodeCtx& c, std::size_t* axisOut) {
    const Shape& d = c.in[0]->dims;
    std::int64_t r = static_cast<std::int64_t>(d.size());
    if (r == 0) c.fail("ArgMax needs an input of rank 1 or more");
    std::size_t axis = static_cast<std::size_t>(normalizeAxis(c, c.node.p.axis, r));
    // An empty axis has no largest element, yet the output need not be empty: [2,0] over axis 1
    // with keepdims gives [2,1]. The count test in makeArgMax would not catch that, and the kernel
    // would read xs[0] out of nothing.
    if (d[axis] == 0) c.fail("ArgMax over an empty axis of " + shapeString(d));
    if (axisOut) *axisOut = axis;
    return {product(d, 0, axis), d[axis], product(d, axis + 1, d.size())};
}

void inferArgMax(NodeCtx& c) {
    std::size_t axis = 0;
    argmaxExtent(c, &axis);
    Shape out = c.in[0]->dims;
    // For [2,3,4] and axis 1 the result is [2,1,4] with keepdims and [2,4] without. Both hold the
    // same 8 elements in the same order, so the kernel need not know which was chosen.
    if (c.node.p.keepdims) {
        out[axis] = 1;
    } else {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(axis));
    }
    c.out[0]->dtype = I64;
    c.out[0]->dims = out;
}

template <class T>
struct ArgMaxKernel final : Kernel {
    const T* x = nullptr;
    std::int64_t* y = nullptr;
    Extent e;
    bool last = false;
    void run() override {
        const std::int64_t n = e.n, inner = e.inner;
        for (std::int64_t o = 0; o < e.outer; ++o) {
            for (std::int64_t i = 0; i < inner; ++i) {
                const T* xs = x + o * n * inner + i;
                T best = xs[0];
                std::int64_t at = 0;
                for (std::int64_t k = 1; k < n; ++k) {
                    const T v = xs[k * inner];
                    // The two tests differ on ties: for {3, 7, 7} the strict one keeps index 1,
                    // while the other lets an equal value replace the best and ends at 2.
                    if (last ? !(v < best) : v > best) {
                        best = v;
                        at = k;
                    }
                }
                // The reduced axis is gone from the output, so n does not appear in the index.
                y[o * inner + i] = at;
            }
        }
    }
};

template <class T>
std::unique_ptr<Kernel> makeArgMax(NodeCtx& c) {
    if (c.out[0]->count == 0) return nullptr;
    auto k = std::make_unique<ArgMaxKernel<T>>();
    k->e = argmaxExtent(c, nullptr);
    k->last = c.node.p.selectLastIndex;
    k->x = cptr<T>(c.in[0]);
    k->y = mptr<std::int64_t>(c.out[0]);
    return k;
}

std::unique_ptr<Kernel> buildArgMax(NodeCtx& c) {
    switch (c.in[0]->dtype) {
        case F32: return makeArgMax<float>(c);
        case I64: return makeArgMax<std::int64_t>(c);
        case I32: return makeArgMax<std::int32_t>(c);
    }
    return nullptr;
}

}  // namespace

// Ties each operator name to its three steps. The check function validates types and attributes
// and stores the latter in the node's parameters; infer combines them with the input shapes to set
// the output's dtype and dims; build then takes the data pointers and precomputes strides or
// offsets for a kernel, or returns null if the output has no elements. The order matters, because
// infer and build read what check stored, and build reads the output's element count.
const OpDef kMathOps[] = {
    {"Gemm", OpKind::Gemm, checkGemm, inferGemm, buildGemm},
    {"MatMul", OpKind::MatMul, checkMatMul, inferMatMul, buildMatMul},
    {"Add", OpKind::Add, checkBinary, inferBinary, buildBinary<AddOp>},
    {"Sub", OpKind::Sub, checkBinary, inferBinary, buildBinary<SubOp>},
    {"Mul", OpKind::Mul, checkBinary, inferBinary, buildBinary<MulOp>},
    {"Relu", OpKind::Relu, checkRelu, inferSame, buildRelu},
    {"Tanh", OpKind::Tanh, checkUnaryFloat, inferSame, buildTanh},
    {"Sigmoid", OpKind::Sigmoid, checkUnaryFloat, inferSame, buildSigmoid},
    {"Softmax", OpKind::Softmax, checkSoftmax, inferSoftmax, buildSoftmax},
    {"ArgMax", OpKind::ArgMax, checkArgMax, inferArgMax, buildArgMax},
};
// Taken from the array itself, so a new row in the table needs no second edit here.
const std::size_t kMathOpCount = sizeof(kMathOps) / sizeof(kMathOps[0]);

}  // namespace bv::nn::detail
