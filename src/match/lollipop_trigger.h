#pragma once
// The lollipop, the flag of the game: a kart that drives into its trigger volume carries it
// on its flag mount.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
class AudioScene;

class LollipopTrigger : public Component {
    BV_COMPONENT(LollipopTrigger)
    static void describe(TypeBuilder<LollipopTrigger>& t);
    LollipopTrigger();
    ~LollipopTrigger() override;

    // Clip played at the kart that picks the lollipop up (mixer group "Pickup"); empty for none.
    std::string pickupSound = "pickup";

    // Puts the lollipop on `kart`'s flag mount; false (nothing moved) when it has none.
    bool attachTo(kart::ArcadeKart& kart);
    // The kart that carries the lollipop, or nullptr while it is not on a kart.
    kart::ArcadeKart* carrier() const;

    void onLoad() override;
    // Makes room on every kart's flag mount, so a pick-up in play does not grow its child list.
    void onStart() override;
    void onTriggerEnter(const Contact& contact) override;

private:
    AudioScene* audio_ = nullptr;  // the scene's, found at load; null without audio
};

// The flag mount of a kart, or nullptr.
GameObject* flagMountOf(kart::ArcadeKart& kart);
// The lollipop below `kart`, or nullptr.
LollipopTrigger* lollipopOf(const kart::ArcadeKart& kart);

}  // namespace bv
