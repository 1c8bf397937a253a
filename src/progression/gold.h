#pragma once
// The gold wallet and the match reward label.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

class Text;

class GoldManager : public Component {
    BV_COMPONENT(GoldManager)
    static void describe(TypeBuilder<GoldManager>& t);
    Text* numText = nullptr;  // label on the child "Text"
    std::string goldnumkey = "goldnumkey";
    static GoldManager* singleston;

    int goldNum() const;
    void setGoldNum(int v);
    // Adds `value` (which may be negative) to the balance.
    void setGold(int value);

    void onLoad() override;
    void onStart() override;
    void update() override;
    void onDestroy() override;
};

class WinGoldAdd : public Component {
    BV_COMPONENT(WinGoldAdd)
    static void describe(TypeBuilder<WinGoldAdd>& t);
    Text* numText = nullptr;  // label on the child "Text"
    // Shows "+value" and pays it into the wallet at once.
    void SetGoleText(int value);
    void onStart() override;
    void update() override;
};

}  // namespace bv
