// Planning a checked graph for concrete input shapes, and running the plan.
#include "platform/agents/internal/onnx_graph.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace bv::nn {
namespace detail {

// Turns a checked graph and concrete input shapes into a fixed plan: a slot per value, one arena
// and a list of kernels. prepare fills constant slots, then inputs, then walks the nodes to infer
// shapes, fold constant nodes and assign arena offsets. Data pointers follow once the arena
// exists, first for slots with offsets, then for aliases, and the kernels kept for run() are built
// after that because they store those pointers. Session's accessors work directly on the slots.
// The slot vector must keep its size after setup, since contexts and the input and output lists
// point into it.
struct SessionState {
    std::shared_ptr<const Graph> g;
    std::vector<Slot> slots;                          // per value id
    std::vector<std::unique_ptr<std::byte[]>> owned;  // folded constants and shape-deciding inputs
    std::unique_ptr<std::byte[]> arenaStore;
    std::byte* arena = nullptr;
    std::size_t arenaBytes = 0;
    std::vector<std::unique_ptr<Kernel>> steps;  // the per-run plan, in order

    // live is the buffer a caller can write to through the session, and expected is a copy of the
    // value the plan was built with. run() compares the two.
    struct FixedInput {
        std::size_t input;
        const std::byte* live;
        std::vector<std::byte> expected;
    };
    std::vector<FixedInput> fixedInputs;  // inputs the plan was built for by value
    std::vector<Slot*> inputs, outputs;

    // Asks for at least one byte, so an empty tensor also gets a real allocation. The returned
    // address stays valid as owned grows, because just the smart pointers move.
    std::byte* own(std::size_t bytes) {
        owned.push_back(std::make_unique<std::byte[]>(std::max<std::size_t>(bytes, 1)));
        return owned.back().get();
    }
};

namespace {

// Alignment in bytes of every arena buffer: offsets are multiples of it and the arena's start is
// rounded up to it.
constexpr std::size_t kAlign = 64;
// Limits that keep a corrupt or hostile file from asking for absurd buffers.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 28;  // per tensor (1 GiB of float32)
// The total for one plan, 2 GiB, tested before the arena is allocated.
constexpr std::size_t kMaxArenaBytes = std::size_t{1} << 31;

// 1 and 64 give 64, 65 gives 128, and 0 stays 0, so an empty tensor takes no arena space.
std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// The concrete shape of every graph input, from the options and the declared shapes.
std::vector<Shape> resolveInputShapes(const Graph& g, const PrepareOptions& o) {
    const std::size_t n = g.inputs.size();
    // An unknown name is an error, so a misspelt input in the options does not go unnoticed.
    auto inputIndex = [&](const std::string& name, const char* what) {
        for (std::size_t i = 0; i < n; ++i) {
            if (g.inputs[i].name == name) return i;
        }
        g.fail(std::string("prepare: ") + what + " names '" + name + "', which is not an input of the model");
    };
    std::vector<std::optional<Shape>> given(n);
    for (const auto& [name, dims] : o.shapes) given[inputIndex(name, "a shape")] = dims;
    for (const auto& [name, value] : o.values) {
        std::size_t i = inputIndex(name, "a value");
        // An input may get both a shape and a value if they agree. A value alone also settles the
        // shape.
        if (given[i] && *given[i] != value.dims) {
            g.fail("prepare: input '" + name + "' is given shape " + shapeString(*given[i]) + " and a value of shape " +
                   shapeString(value.dims));
        }
        given[i] = value.dims;
    }
    // Starts with the sizes the caller gave by name. Explicit input shapes must agree with these
    // and add the symbols they bind themselves.
    std::map<std::string, std::int64_t> symbols(o.dims.begin(), o.dims.end());
    // Remembers which input last set a symbol, for the error message. A size that came from the
    // options has no entry until an input confirms it.
    std::map<std::string, std::string> boundBy;

    auto mismatch = [&](std::size_t i, const Shape& s) {
        const TensorInfo& info = g.inputs[i];
        Shape declared = info.dims;
        std::string d = "[";
        for (std::size_t k = 0; k < declared.size(); ++k) {
            if (k) d += ',';
            d += declared[k] >= 0           ? std::to_string(declared[k])
                 : info.dimNames[k].empty() ? std::string("?")
                                            : info.dimNames[k];
        }
        g.fail("shape mismatch at prepare: input '" + info.name + "' is declared " + d + "] but was given " +
               shapeString(s));
    };

    std::vector<Shape> out(n);
    for (std::size_t i = 0; i < n; ++i) {  // explicit shapes first: they bind symbols
        if (!given[i]) continue;
        const Shape& s = *given[i];
        const TensorInfo& info = g.inputs[i];
        for (std::int64_t d : s) {
            if (d < 0)
                g.fail("prepare: input '" + info.name + "' is given the shape " + shapeString(s) +
                       " with a negative dimension");
        }
        if (info.hasShape) {
            // The ranks must match before the loop, which indexes the declared dims and names by
            // the given shape's positions.
            if (s.size() != info.dims.size()) mismatch(i, s);
            for (std::size_t k = 0; k < s.size(); ++k) {
                if (info.dims[k] >= 0 && info.dims[k] != s[k]) mismatch(i, s);
                const std::string& sym = info.dimNames[k];
                if (info.dims[k] < 0 && !sym.empty()) {
                    auto it = symbols.find(sym);
                    if (it != symbols.end() && it->second != s[k]) {
                        g.fail("shape mismatch at prepare: input '" + info.name + "' dimension " + std::to_string(k) +
                               " ('" + sym + "') is " + std::to_string(s[k]) + " but '" + sym + "' is " +
                               std::to_string(it->second) +
                               (boundBy.count(sym) ? " from input '" + boundBy[sym] + "'" : std::string()));
                    }
                    // An input declared [batch,3] and given [8,3] binds batch to 8. Another input
                    // that uses batch must then also have 8 there, or takes 8 if it was given no
                    // shape.
                    symbols[sym] = s[k];
                    boundBy[sym] = info.name;
                }
            }
        }
        out[i] = s;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (given[i]) continue;
        const TensorInfo& info = g.inputs[i];
        if (!info.hasShape) {
            g.fail("prepare: input '" + info.name + "' has no declared shape; give its shape (PrepareOptions::shape)");
        }
        // Fixed sizes are kept from the declaration, and each negative entry is replaced by the
        // size bound to its symbol.
        Shape s = info.dims;
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (s[k] >= 0) continue;
            const std::string& sym = info.dimNames[k];
            // A dimension without a name is handled like an unbound symbol, so both cases reach
            // the same error.
            auto it = sym.empty() ? symbols.end() : symbols.find(sym);
            if (it == symbols.end()) {
                g.fail("prepare: input '" + info.name + "' dimension " + std::to_string(k) +
                       (sym.empty() ? std::string(" is dynamic") : " ('" + sym + "') is dynamic") +
                       "; give its value (PrepareOptions::dim) or the input's shape (PrepareOptions::shape)");
            }
            // Sizes named in the options have not been tested for sign until here. Those bound
            // from explicit shapes were tested in the first pass.
            if (it->second < 0)
                g.fail("prepare: dimension '" + sym + "' is given the negative value " + std::to_string(it->second));
            s[k] = it->second;
        }
        out[i] = s;
    }
    return out;
}

// Binds a node to its slots by position. A negative input id marks an absent optional input and
// becomes null, which keeps the later inputs at their own index.
NodeCtx makeCtx(const Graph& g, const NodeDesc& nd, std::vector<Slot>& slots) {
    NodeCtx c{g, nd, {}, {}, false};
    for (int v : nd.inputs) c.in.push_back(v >= 0 ? &slots[static_cast<std::size_t>(v)] : nullptr);
    for (int v : nd.outputs) c.out.push_back(&slots[static_cast<std::size_t>(v)]);
    return c;
}

}  // namespace
}  // namespace detail

using detail::Graph;
using detail::NodeCtx;
using detail::SessionState;
using detail::Slot;

Session Model::prepare(const PrepareOptions& options) const {
    const Graph& g = *g_;
    auto st = std::make_unique<SessionState>();
    SessionState& s = *st;
    // The session shares ownership of the graph, so it can outlive the Model, and constant slots
    // that point into the graph's tensors stay valid.
    s.g = g_;
    s.slots.resize(g.values.size());

    // Constants: point at the model's own storage.
    for (std::size_t v = 0; v < g.values.size(); ++v) {
        const detail::ValueDesc& vd = g.values[v];
        if (vd.kind != detail::ValueKind::Constant) continue;
        const Tensor& t = g.constants[static_cast<std::size_t>(vd.constIndex)];
        Slot& sl = s.slots[v];
        sl.dtype = t.dtype;
        sl.dims = t.dims;
        sl.count = t.count();
        sl.data = const_cast<std::byte*>(t.bytes.data());  // never written: only kernel outputs are
        sl.constant = true;
    }

    // Inputs: shapes; shape-deciding inputs become constants of this plan.
    std::vector<Shape> shapes = detail::resolveInputShapes(g, options);
    std::size_t arenaSize = 0;
    std::vector<const Tensor*> prefill(g.inputs.size(), nullptr);
    // Relies on resolveInputShapes having run, since that rejects names that are not inputs and
    // the index is used here without a test.
    for (const auto& [name, value] : options.values) prefill[static_cast<std::size_t>(findInput(name))] = &value;
    for (std::size_t i = 0; i < g.inputs.size(); ++i) {
        Slot& sl = s.slots[static_cast<std::size_t>(g.inputValues[i])];
        sl.dtype = g.inputs[i].dtype;
        sl.dims = shapes[i];
        sl.count = elementCount(sl.dims);
        if (sl.count > detail::kMaxElements) {
            g.fail("prepare: input '" + g.inputs[i].name + "' of shape " + shapeString(sl.dims) + " is too large");
        }
        // Values are copied as raw bytes, so the types must be equal first.
        if (prefill[i] && prefill[i]->dtype != sl.dtype) {
            g.fail("prepare: input '" + g.inputs[i].name + "' is " + dtypeName(sl.dtype) + " but was given a " +
                   dtypeName(prefill[i]->dtype) + " value");
        }
        // Such an input gets its own storage and the constant mark before the node walk, so
        // operators can read its contents while inferring shapes, and nodes that depend on it can
        // be folded.
        if (g.inputNeedsValue[i]) {
            if (!prefill[i]) {
                g.fail("prepare: input '" + g.inputs[i].name +
                       "' decides a shape in the graph; give its value (PrepareOptions::value)");
            }
            sl.data = s.own(sl.bytes());
            if (sl.bytes()) std::memcpy(sl.data, prefill[i]->bytes.data(), sl.bytes());
            sl.constant = true;
            s.fixedInputs.push_back({i, sl.data, prefill[i]->bytes});
        } else {
            // Just an offset is recorded, because the arena is allocated after its total size is
            // known.
            sl.offset = static_cast<std::int64_t>(arenaSize);
            arenaSize += detail::alignUp(sl.bytes());
        }
    }

    // Shapes, constant folding and buffer offsets, node by node.
    std::vector<std::size_t> planned;  // nodes that run per run()
    // Needs producers listed before their consumers: infer reads the dims, and for constants also
    // the data, that earlier nodes left in the slots.
    for (std::size_t n = 0; n < g.nodes.size(); ++n) {
        const detail::NodeDesc& nd = g.nodes[n];
        const detail::OpDef& def = detail::opDef(nd.kind);
        NodeCtx c = detail::makeCtx(g, nd, s.slots);
        def.infer(c);
        bool allConstant = true;
        // An absent optional input does not prevent folding, and a node without inputs counts as
        // constant too.
        for (Slot* in : c.in) allConstant = allConstant && (!in || in->constant);
        for (std::size_t k = 0; k < c.out.size(); ++k) {
            Slot* out = c.out[k];
            out->count = elementCount(out->dims);
            if (out->count > detail::kMaxElements) {
                c.fail("output '" + g.values[static_cast<std::size_t>(nd.outputs[k])].name + "' of shape " +
                       shapeString(out->dims) + " is too large");
            }
        }
        if (allConstant) {
            if (c.alias) {
                // A constant's data pointer is already set at this point, so the alias can take it
                // directly.
                c.out[0]->data = c.in[0]->data;
            } else {
                // Storage comes before build because kernels keep the output pointer. The kernel
                // runs once here and is then dropped, so the node costs nothing in run().
                for (Slot* out : c.out) out->data = s.own(out->bytes());
                if (std::unique_ptr<detail::Kernel> k = def.build(c)) k->run();
            }
            for (Slot* out : c.out) out->constant = true;
            continue;
        }
        if (c.alias) {
            const Slot* src = c.in[0];
            // Points at the slot that owns the buffer, not at another alias. For a Flatten
            // followed by a Reshape, both refer to the Flatten's input, so a single later pass can
            // resolve them in any order.
            c.out[0]->aliasOf = src->aliasOf >= 0 ? src->aliasOf : nd.inputs[0];
        } else {
            for (Slot* out : c.out) {
                // Each output gets its own range and no range is reused, so intermediate and
                // output buffers do not overwrite one another during a run.
                out->offset = static_cast<std::int64_t>(arenaSize);
                arenaSize += detail::alignUp(out->bytes());
            }
            // Just the node's index is kept, because its kernel cannot be built until the slots
            // have data pointers.
            planned.push_back(n);
        }
    }

    // One arena for every input and intermediate buffer.
    if (arenaSize > detail::kMaxArenaBytes) g.fail("prepare: the plan needs " + std::to_string(arenaSize) + " bytes");
    s.arenaBytes = arenaSize;
    // The extra bytes leave room to move the start up to an aligned address. A base of 1000 would
    // move by 24 to 1024.
    s.arenaStore = std::make_unique<std::byte[]>(arenaSize + detail::kAlign);
    auto base = reinterpret_cast<std::uintptr_t>(s.arenaStore.get());
    s.arena = s.arenaStore.get() + (detail::alignUp(base) - base);
    for (Slot& sl : s.slots) {
        if (sl.offset >= 0) sl.data = s.arena + sl.offset;
    }
    // Has to follow the loop above, since it copies the pointer that loop gives to the owning
    // slot.
    for (Slot& sl : s.slots) {
        if (sl.aliasOf >= 0) sl.data = s.slots[static_cast<std::size_t>(sl.aliasOf)].data;
    }
    for (std::size_t n : planned) {
        const detail::NodeDesc& nd = g.nodes[n];
        NodeCtx c = detail::makeCtx(g, nd, s.slots);
        // A node whose build returns null, such as one with an empty output, adds no step, so
        // there can be fewer steps than planned nodes.
        if (std::unique_ptr<detail::Kernel> k = detail::opDef(nd.kind).build(c)) s.steps.push_back(std::move(k));
    }

    for (std::size_t i = 0; i < g.inputs.size(); ++i) {
        Slot* sl = &s.slots[static_cast<std::size_t>(g.inputValues[i])];
        s.inputs.push_back(sl);
        // A value for an ordinary input is its initial content, which setInput or an input view
        // can replace later. It is copied here because the arena did not exist earlier.
        if (prefill[i] && !g.inputNeedsValue[i]) {
            if (prefill[i]->dims != sl->dims) {
                g.fail("prepare: input '" + g.inputs[i].name + "' was given a value of shape " +
                       shapeString(prefill[i]->dims) + " for shape " + shapeString(sl->dims));
            }
            if (sl->bytes()) std::memcpy(sl->data, prefill[i]->bytes.data(), sl->bytes());
        }
    }
    for (std::size_t i = 0; i < g.outputs.size(); ++i) {
        Slot* sl = &s.slots[static_cast<std::size_t>(g.outputValues[i])];
        const TensorInfo& info = g.outputs[i];
        // The rank is compared first so that the loop stays inside both shapes. A negative
        // declared dimension accepts whatever size was computed.
        bool ok = !info.hasShape || info.dims.size() == sl->dims.size();
        for (std::size_t k = 0; ok && info.hasShape && k < sl->dims.size(); ++k) {
            ok = info.dims[k] < 0 || info.dims[k] == sl->dims[k];
        }
        if (!ok) {
            g.fail("shape mismatch at prepare: output '" + info.name + "' computes " + shapeString(sl->dims) +
                   " but the model declares " + shapeString(info.dims));
        }
        s.outputs.push_back(sl);
    }
    return Session(std::move(st));
}

// ---- Session -------------------------------------------------------------------------------

Session::Session(std::unique_ptr<detail::SessionState> state) : s_(std::move(state)) {}
// Moving hands over the pointer to the state, not its contents, so slot pointers, kernels and
// spans already given out stay valid.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
// Defaulted here, where SessionState is a complete type, as unique_ptr needs that to delete it.
Session::~Session() = default;

const std::string& Session::path() const { return s_->g->path; }
std::size_t Session::inputCount() const { return s_->inputs.size(); }
std::size_t Session::outputCount() const { return s_->outputs.size(); }
const std::string& Session::inputName(std::size_t i) const { return s_->g->inputs.at(i).name; }
const std::string& Session::outputName(std::size_t i) const { return s_->g->outputs.at(i).name; }
// at() throws std::out_of_range for an index past the last input.
const Shape& Session::inputShape(std::size_t i) const { return s_->inputs.at(i)->dims; }
const Shape& Session::outputShape(std::size_t i) const { return s_->outputs.at(i)->dims; }
DType Session::inputType(std::size_t i) const { return s_->inputs.at(i)->dtype; }
DType Session::outputType(std::size_t i) const { return s_->outputs.at(i)->dtype; }
std::size_t Session::stepCount() const { return s_->steps.size(); }
std::size_t Session::arenaBytes() const { return s_->arenaBytes; }

namespace {
// Gives direct access to the slot's buffer without a copy. T must match the slot's dtype exactly,
// since the bytes are reinterpreted and not converted.
template <class T>
std::span<T> view(const SessionState& s, Slot* sl, const std::string& what) {
    if (sl->dtype != dtypeOf<T>()) {
        s.g->fail(what + " is " + dtypeName(sl->dtype) + ", not " + dtypeName(dtypeOf<T>()));
    }
    return {reinterpret_cast<T*>(sl->data), static_cast<std::size_t>(sl->count)};
}
}  // namespace

// Writing through the span sets the input for the next run(). Changing an input that decides
// shapes makes that run fail.
std::span<float> Session::inputFloats(std::size_t i) {
    return view<float>(*s_, s_->inputs.at(i), "input '" + inputName(i) + "'");
}
std::span<std::int64_t> Session::inputInt64s(std::size_t i) {
    return view<std::int64_t>(*s_, s_->inputs.at(i), "input '" + inputName(i) + "'");
}
std::span<std::int32_t> Session::inputInt32s(std::size_t i) {
    return view<std::int32_t>(*s_, s_->inputs.at(i), "input '" + inputName(i) + "'");
}
// The span shows the live buffer, so a later run() changes what it holds. Use outputTensor for a
// copy that lasts.
std::span<const float> Session::outputFloats(std::size_t i) const {
    return view<float>(*s_, s_->outputs.at(i), "output '" + outputName(i) + "'");
}
std::span<const std::int64_t> Session::outputInt64s(std::size_t i) const {
    return view<std::int64_t>(*s_, s_->outputs.at(i), "output '" + outputName(i) + "'");
}
std::span<const std::int32_t> Session::outputInt32s(std::size_t i) const {
    return view<std::int32_t>(*s_, s_->outputs.at(i), "output '" + outputName(i) + "'");
}

// Type and shape must be those of the plan, because buffer sizes and kernels were fixed for them.
// A changed value for a shape-deciding input is accepted here and reported by run().
void Session::setInput(std::size_t i, const Tensor& value) {
    Slot* sl = s_->inputs.at(i);
    if (value.dtype != sl->dtype || value.dims != sl->dims) {
        s_->g->fail("input '" + inputName(i) + "' is prepared as " + dtypeName(sl->dtype) + " " +
                    shapeString(sl->dims) + " and cannot take a " + dtypeName(value.dtype) + " " +
                    shapeString(value.dims) + " value");
    }
    if (sl->bytes()) std::memcpy(sl->data, value.bytes.data(), sl->bytes());
}

// Copies the bytes, so the tensor is independent of later runs and of the session's lifetime.
Tensor Session::outputTensor(std::size_t i) const {
    const Slot* sl = s_->outputs.at(i);
    Tensor t;
    t.name = outputName(i);
    t.dtype = sl->dtype;
    t.dims = sl->dims;
    t.bytes.assign(sl->data, sl->data + sl->bytes());
    return t;
}

void Session::run() {
    SessionState& s = *s_;
    for (const SessionState::FixedInput& f : s.fixedInputs) {
        // All fixed inputs are compared before the first kernel starts, so a changed one stops the
        // run with the output buffers untouched. An empty value has no bytes to compare.
        if (!f.expected.empty() && std::memcmp(f.live, f.expected.data(), f.expected.size()) != 0) {
            s.g->fail("input '" + s.g->inputs[f.input].name +
                      "' changed since prepare; it decides shapes in the graph, so prepare again for a new value");
        }
    }
    // Steps are in node order, so a kernel finds its inputs already computed. If one fails, such
    // as Gather on a bad index, the later steps do not run and their buffers keep their previous
    // contents.
    for (const std::unique_ptr<detail::Kernel>& k : s.steps) k->run();
}

}  // namespace bv::nn
