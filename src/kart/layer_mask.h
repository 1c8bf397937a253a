#pragma once
// A set of layers, as scene files write it: a bit mask number, or a list of layer names and
// numbers (["Ground", "Wall", 12]).
#include "platform/core/reflect.h"

namespace bv::kart {

struct LayerMask {
    int value = 0;  // bit n set: layer n is in the set
    bool contains(int layer) const { return layer >= 0 && layer < 32 && ((unsigned(value) >> layer) & 1u) != 0; }
};

}  // namespace bv::kart

namespace bv {
template <> struct FieldCodec<kart::LayerMask> {
    static void read(kart::LayerMask& v, const Json& j, GameObject*, RefResolver&);
    static void copy(kart::LayerMask& d, const kart::LayerMask& s, const CopyMap&) { d = s; }
};
}  // namespace bv
