#include "match/lollipop_trigger.h"

#include <vector>

#include "kart/arcade_kart.h"
#include "match/agent_link.h"
#include "match/kart_collision_weapon.h"
#include "platform/audio/one_shots.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"

namespace bv {

namespace {
const std::string kCarrierTag = "flagplayer";

// Every lollipop there is, in or out of play: asking each whether it sits below a kart is much
// cheaper than searching the kart's tree, which the match does for every kart and frame.
std::vector<LollipopTrigger*>& allLollipops() {
    static std::vector<LollipopTrigger*> all;
    return all;
}
}  // namespace

void LollipopTrigger::describe(TypeBuilder<LollipopTrigger>& t) { t.field("pickupSound", &LollipopTrigger::pickupSound); }

LollipopTrigger::LollipopTrigger() { allLollipops().push_back(this); }

LollipopTrigger::~LollipopTrigger() { std::erase(allLollipops(), this); }

GameObject* flagMountOf(kart::ArcadeKart& k) { return k.gameObject().find(KartCollisionWeapon::kFlagMountPath); }

LollipopTrigger* lollipopOf(const kart::ArcadeKart& k) {
    const GameObject* root = &k.gameObject();
    LollipopTrigger* found = nullptr;
    for (LollipopTrigger* l : allLollipops()) {
        const GameObject* o = l->object();
        if (!o || (o != root && !o->isDescendantOf(root))) continue;
        // Two below one kart: the first in the tree's order, as a search finds it.
        if (found) return root->getComponentInChildren<LollipopTrigger>(true);
        found = l;
    }
    return found;
}

bool LollipopTrigger::attachTo(kart::ArcadeKart& k) {
    GameObject* mount = flagMountOf(k);
    if (!mount) return false;
    gameObject().setPositionAndRotation(mount->position(), mount->rotation());
    gameObject().setParent(mount);
    return true;
}

void LollipopTrigger::onLoad() { audio_ = AudioScene::of(scene()); }

void LollipopTrigger::onStart() {
    for (kart::ArcadeKart* k : scene().findComponents<kart::ArcadeKart>(true))
        if (GameObject* mount = flagMountOf(*k)) mount->reserveChildren(mount->children().size() + allLollipops().size());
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
    if (!k || k->isDeath || k == carrier() || !attachTo(*k)) return;
    k->SetTag(kCarrierTag);
    if (audio_ && !pickupSound.empty()) audio_->playOneShot({pickupSound, k->gameObject().position(), "Pickup"});
    auto* weapon = k->gameObject().getComponentInChildren<KartCollisionWeapon>(true);
    if (weapon && weapon->kartAgent) {
        weapon->kartAgent->setReward(8);
        log::info("LollipopTrigger reward8f");
    }
}

}  // namespace bv
