// Builds small ONNX models in memory for the inference tests.
#pragma once

#include "platform/agents/onnx_model.h"
#include "platform/agents/internal/onnx_proto.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bv::nn::testkit {

// A dimension: a fixed size or a symbolic name.
struct Dim {
    // With param empty, a negative value means the size is unknown. fillInfo then adds the
    // dimension with neither a size nor a name.
    std::int64_t value = -1;
    std::string param;
    Dim(std::int64_t v) : value(v) {}  // NOLINT: implicit on purpose
    // An int literal matches this overload exactly. Without it, a literal 0 would be ambiguous
    // between the 64-bit integer and the pointer constructor.
    Dim(int v) : value(v) {}           // NOLINT
    // The pointer must not be null, because it initializes a std::string. An empty string leaves
    // param empty, so the dimension counts as unknown.
    Dim(const char* p) : param(p) {}   // NOLINT
};

// Each call appends to one graph inside model_, and load() turns the result into a Model. Most
// adders return the builder for chaining. Names, shapes and value counts are not cross-checked, so
// a test can also build an inconsistent model.
class ModelBuilder {
public:
    explicit ModelBuilder(std::int64_t opset = 13, std::int64_t irVersion = 7) {
        model_.set_ir_version(irVersion);
        model_.set_producer_name("brunvale tests");
        onnx::OperatorSetIdProto* os = model_.add_opset_import();
        os->set_domain("");
        os->set_version(opset);
        // mutable_graph() creates the graph inside model_, which keeps ownership. The stored
        // pointer must not be deleted.
        graph_ = model_.mutable_graph();
        graph_->set_name("test");
    }

    ModelBuilder& input(const std::string& name, int elemType, const std::vector<Dim>& dims) {
        fillInfo(graph_->add_input(), name, elemType, &dims);
        return *this;
    }
    // The null dims pointer leaves the shape field absent, meaning unknown rank. That differs from
    // input() with an empty list, which writes a shape with zero dimensions, a scalar.
    ModelBuilder& inputNoShape(const std::string& name, int elemType) {
        fillInfo(graph_->add_input(), name, elemType, nullptr);
        return *this;
    }
    ModelBuilder& output(const std::string& name, int elemType, const std::vector<Dim>& dims) {
        fillInfo(graph_->add_output(), name, elemType, &dims);
        return *this;
    }
    ModelBuilder& outputNoShape(const std::string& name, int elemType = onnx::TensorProto_DataType_FLOAT) {
        fillInfo(graph_->add_output(), name, elemType, nullptr);
        return *this;
    }

    // Returns the node instead of the builder so that setInt and the other attribute helpers can
    // be applied to it. Nodes stay in call order, and ONNX expects producers before consumers, so
    // add them in that order.
    onnx::NodeProto& node(const std::string& op, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs, const std::string& name = "") {
        onnx::NodeProto* n = graph_->add_node();
        n->set_op_type(op);
        n->set_name(name);
        // Empty names are added too, so the inputs after them keep their positions.
        for (const std::string& i : inputs) n->add_input(i);
        for (const std::string& o : outputs) n->add_output(o);
        return *n;
    }

    // Initializers; `raw` picks raw_data over the typed list fields.
    ModelBuilder& floats(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& v,
                         bool raw = true) {
        onnx::TensorProto* t = graph_->add_initializer();
        fillFloats(t, name, dims, v, raw);
        return *this;
    }
    ModelBuilder& int64s(const std::string& name, const std::vector<std::int64_t>& dims,
                         const std::vector<std::int64_t>& v, bool raw = true) {
        onnx::TensorProto* t = graph_->add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto_DataType_INT64);
        for (std::int64_t d : dims) t->add_dims(d);
        if (raw) {
            // The explicit length matters because the bytes usually contain zeros. Three values
            // give 24 bytes, copied in host byte order; ONNX defines raw_data as little-endian.
            t->set_raw_data(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(std::int64_t)));
        } else {
            for (std::int64_t x : v) t->add_int64_data(x);
        }
        return *this;
    }
    ModelBuilder& int32s(const std::string& name, const std::vector<std::int64_t>& dims,
                         const std::vector<std::int32_t>& v, bool raw = true) {
        onnx::TensorProto* t = graph_->add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto_DataType_INT32);
        for (std::int64_t d : dims) t->add_dims(d);
        if (raw) {
            t->set_raw_data(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(std::int32_t)));
        } else {
            for (std::int32_t x : v) t->add_int32_data(x);
        }
        return *this;
    }

    // Static and public so that setFloatTensor can fill a tensor held by an attribute, not just an
    // initializer.
    static void fillFloats(onnx::TensorProto* t, const std::string& name, const std::vector<std::int64_t>& dims,
                           const std::vector<float>& v, bool raw) {
        t->set_name(name);
        t->set_data_type(onnx::TensorProto_DataType_FLOAT);
        for (std::int64_t d : dims) t->add_dims(d);
        if (raw) {
            t->set_raw_data(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
        } else {
            for (float x : v) t->add_float_data(x);
        }
    }

    onnx::ModelProto& proto() { return model_; }
    onnx::GraphProto& graph() { return *graph_; }
    std::string bytes() const { return model_.SerializeAsString(); }
    // Goes through serialized bytes, so the Model is built from the encoded form. The builder is
    // unchanged and can be extended and loaded again.
    Model load(const std::string& name = "test.onnx") const { return Model::fromBytes(bytes(), name); }

private:
    static void fillInfo(onnx::ValueInfoProto* vi, const std::string& name, int elemType,
                         const std::vector<Dim>* dims) {
        vi->set_name(name);
        // Selects the tensor case of the type even when no shape follows.
        onnx::TypeProto_Tensor* tt = vi->mutable_type()->mutable_tensor_type();
        tt->set_elem_type(elemType);
        if (!dims) return;
        // Marks the shape as present even if the loop adds nothing.
        onnx::TensorShapeProto* sh = tt->mutable_shape();
        for (const Dim& d : *dims) {
            onnx::TensorShapeProto_Dimension* pd = sh->add_dim();
            // A name takes precedence over a size. For {"N", 3, -1} this writes the name N, then
            // size 3, then a blank entry, so the rank is still 3. Size 0 is written explicitly.
            if (d.param.empty()) {
                if (d.value >= 0) pd->set_dim_value(d.value);
            } else {
                pd->set_dim_param(d.param);
            }
        }
    }

    onnx::ModelProto model_;
    onnx::GraphProto* graph_ = nullptr;
};

// Appends without looking for an existing attribute, so a repeated name produces two entries. The
// type tag must agree with the value field that is filled, here i.
inline void setInt(onnx::NodeProto& n, const std::string& name, std::int64_t v) {
    onnx::AttributeProto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto_AttributeType_INT);
    a->set_i(v);
}
inline void setFloat(onnx::NodeProto& n, const std::string& name, float v) {
    onnx::AttributeProto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto_AttributeType_FLOAT);
    a->set_f(v);
}
// An empty list still adds the attribute, tagged INTS with no values.
inline void setInts(onnx::NodeProto& n, const std::string& name, const std::vector<std::int64_t>& v) {
    onnx::AttributeProto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto_AttributeType_INTS);
    for (std::int64_t x : v) a->add_ints(x);
}
inline void setFloatTensor(onnx::NodeProto& n, const std::string& name, const std::vector<std::int64_t>& dims,
                           const std::vector<float>& v, bool raw = true) {
    onnx::AttributeProto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto_AttributeType_TENSOR);
    // The tensor is nested in the attribute and gets an empty name, since the attribute carries
    // the name.
    ModelBuilder::fillFloats(a->mutable_t(), "", dims, v, raw);
}

// Plain int versions of the enum values, matching the elemType parameters of the builder.
constexpr int kFloat = onnx::TensorProto_DataType_FLOAT;
constexpr int kInt64 = onnx::TensorProto_DataType_INT64;
constexpr int kInt32 = onnx::TensorProto_DataType_INT32;
constexpr int kDouble = onnx::TensorProto_DataType_DOUBLE;
constexpr int kUint8 = onnx::TensorProto_DataType_UINT8;

}  // namespace bv::nn::testkit
