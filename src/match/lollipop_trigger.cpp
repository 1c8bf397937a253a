#include "match/lollipop_trigger.h"

#include "kart/arcade_kart.h"
#include "match/agent_link.h"
#include "match/kart_collision_weapon.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"

namespace bv {

namespace {
const std::string kCarrierTag = "flagplayer";
}

GameObject* flagMountOf(kart::ArcadeKart& k) { return k.gameObject().find(KartCollisionWeapon::kFlagMountPath); }

LollipopTrigger* lollipopOf(const kart::ArcadeKart& k) {
    return k.gameObject().getComponentInChildren<LollipopTrigger>(true);
}

bool LollipopTrigger::attachTo(kart::ArcadeKart& k) {
    GameObject* mount = flagMountOf(k);
    if (!mount) return false;
    gameObject().setPositionAndRotation(mount->position(), mount->rotation());
    gameObject().setParent(mount);
    return true;
}

kart::ArcadeKart* LollipopTrigger::carrier() const {
    GameObject* p = gameObject().parent();
    return p ? p->getComponentInParent<kart::ArcadeKart>() : nullptr;
}

void LollipopTrigger::onTriggerEnter(const Contact& contact) {
    RigidBody* body = contact.rigidBody;
    if (!body) return;
    auto* k = body->gameObject().getComponent<kart::ArcadeKart>();
    // The carrier's own body meets the volume again when the lollipop lands on its mount (after
    // a ram, say): that is no pickup.
    if (!k || k == carrier() || !attachTo(*k)) return;
    k->SetTag(kCarrierTag);
    auto* weapon = k->gameObject().getComponentInChildren<KartCollisionWeapon>(true);
    if (weapon && weapon->kartAgent) {
        weapon->kartAgent->setReward(8);
        log::info("LollipopTrigger reward8f");
    }
}

}  // namespace bv
