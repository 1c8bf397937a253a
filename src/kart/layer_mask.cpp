/*
 * Reads a layer set from JSON into the bits that LayerMask::contains tests. Input of another shape
 * or range throws FieldError, and the target is written only after the whole value has passed.
 */
#include "kart/layer_mask.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_text.h"
#include "platform/core/loader.h"

namespace bv {

void FieldCodec<kart::LayerMask>::read(kart::LayerMask& v, const Json& j, GameObject*, RefResolver&) {
    if (j.is_number_integer()) {
        long long m = j.get<long long>();
        // Signed and unsigned spellings are both taken: -1 and 4294967295 each set all 32 bits.
        // Unsigned numbers are compared at full width, since a huge one could turn negative as a
        // long long.
        bool fits = j.is_number_unsigned() ? j.get<unsigned long long>() <= UINT32_MAX : m >= INT32_MIN && m <= UINT32_MAX;
        if (!fits)
            throw FieldError("a layer mask must fit in 32 bits, got " + json_text::brief(j));
        v.value = int(std::uint32_t(m));
        return;
    }
    if (!j.is_array())
        throw FieldError("expected a layer mask number or a list of layers, got " + json_text::brief(j));
    unsigned mask = 0;
    for (const auto& item : j) {
        int layer = -1;
        if (item.is_number_integer() && !item.is_number_unsigned() && item.get<long long>() >= 0 &&
            item.get<long long>() <= 31)
            layer = item.get<int>();
        else if (item.is_number_unsigned() && item.get<unsigned long long>() <= 31)
            layer = item.get<int>();
        else if (item.is_string()) layer = layers::fromName(item.get<std::string>());
        if (layer < 0 || layer > 31)
            throw FieldError("expected layer numbers 0-31 or known layer names, got " + json_text::brief(item));
        // [0, 3] gives 1 | 8 = 9; a repeated layer changes nothing, and an empty list gives 0.
        mask |= 1u << layer;
    }
    v.value = int(mask);
}

}  // namespace bv
