#pragma once
// The gold wallet's label: shows the stored balance. Gold is paid by the match rules when a
// match ends and spent by the shop, both through progression/standing.h.
#include <string>

#include "platform/core/reflect.h"
#include "progression/store_keys.h"

namespace bv {

class Text;

class GoldManager : public Component {
    BV_COMPONENT(GoldManager)
    static void describe(TypeBuilder<GoldManager>& t);
    Text* numText = nullptr;  // label on the child "Text"
    std::string goldnumkey = keys::kGold;

    int goldNum() const;
    void setGoldNum(int v);
    // Adds `value` (which may be negative) to the balance.
    void setGold(int value);

    void onStart() override;
    void update() override;
};

}  // namespace bv
