/*
 * Turns decibel parameters into linear gains for a tree of groups. Groups sit in one flat vector
 * and point to their parent by index; a parent has to exist before its child, so its index is
 * smaller and a walk up the tree ends. A group holds the index of its parameter, not the value, so
 * gains are worked out at each call and the next one sees a setFloat. Ceilings are stored here but
 * play no part in these gains.
 */
#include "platform/audio/mixer.h"

#include <cmath>

namespace bv::audio {

float dbToGain(float dB) {
    if (!(dB > kSilentDb)) return 0.0f;  // also catches NaN
    // 20 dB is a factor of ten: -20 dB gives 0.1, 0 dB gives 1, 20 dB gives 10.
    return std::pow(10.0f, dB / 20.0f);
}

Mixer Mixer::standard() {
    Mixer m;
    // Parameters come before the groups that name them, since addGroup refuses a name it cannot
    // find.
    m.addParameter("MasterVolume");
    m.addParameter("Background");
    GroupId master = m.addGroup("Master", kNoGroup, "MasterVolume");
    m.addGroup("Collision", master);
    m.addGroup("Pickup", master);
    m.addGroup("HUDVictory", master);
    m.addGroup("HUDObjective", master);
    m.addGroup("Music", master, "Background");
    m.setGroupCeiling(m.addGroup("Engines", master), kEnginesCeiling);
    m.setGroupCeiling(master, kMasterCeiling);
    return m;
}

int Mixer::findParameter(std::string_view name) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i)
        if (parameters_[i].name == name) return static_cast<int>(i);
    return -1;
}

bool Mixer::addParameter(std::string_view name, float defaultDb) {
    if (name.empty() || findParameter(name) >= 0 || !std::isfinite(defaultDb)) return false;
    parameters_.push_back({std::string(name), defaultDb});
    return true;
}

GroupId Mixer::addGroup(std::string_view name, GroupId parent, std::string_view volumeParameter) {
    // A slash inside a name would read as two levels of a path in matches().
    if (name.empty() || name.find('/') != std::string_view::npos) return kNoGroup;
    if (parent != kNoGroup && (parent < 0 || parent >= groupCount())) return kNoGroup;
    int param = -1;
    if (!volumeParameter.empty()) {
        param = findParameter(volumeParameter);
        if (param < 0) return kNoGroup;
    }
    Group g;
    g.name = std::string(name);
    g.path = parent == kNoGroup ? g.name : groups_[parent].path + "/" + g.name;
    g.parent = parent;
    g.parameter = param;
    groups_.push_back(std::move(g));
    return groupCount() - 1;
}

bool Mixer::setGroupCeiling(GroupId group, float peak) {
    if (group < 0 || group >= groupCount() || !std::isfinite(peak) || peak < 0.0f) return false;
    groups_[group].ceiling = peak;
    return true;
}

float Mixer::groupCeiling(GroupId group) const {
    return group >= 0 && group < groupCount() ? groups_[group].ceiling : 0.0f;
}

bool Mixer::setFloat(std::string_view name, float dB) {
    int i = findParameter(name);
    if (i < 0 || !std::isfinite(dB)) return false;
    parameters_[i].dB = dB;
    // Setting the same value again counts too; ceilings and added groups do not.
    ++revision_;
    return true;
}

bool Mixer::getFloat(std::string_view name, float& out) const {
    int i = findParameter(name);
    if (i < 0) return false;
    out = parameters_[i].dB;
    return true;
}

bool Mixer::matches(const Group& g, std::string_view subPath) const {
    if (subPath.empty()) return false;
    std::string_view path = g.path;
    if (path == subPath) return true;
    // The slash before the tail keeps matches to whole names: in "Master/Music", "Music" fits and
    // "usic" does not. The size test comes first, so the index cannot drop below 0.
    return path.size() > subPath.size() && path.ends_with(subPath) &&
           path[path.size() - subPath.size() - 1] == '/';
}

std::vector<GroupId> Mixer::findMatchingGroups(std::string_view subPath) const {
    std::vector<GroupId> found;
    for (int i = 0; i < groupCount(); ++i)
        if (matches(groups_[i], subPath)) found.push_back(i);
    return found;
}

GroupId Mixer::findGroup(std::string_view subPath) const {
    for (int i = 0; i < groupCount(); ++i)
        if (matches(groups_[i], subPath)) return i;
    return kNoGroup;
}

const std::string& Mixer::groupName(GroupId group) const {
    static const std::string none;
    return group >= 0 && group < groupCount() ? groups_[group].name : none;
}

GroupId Mixer::groupParent(GroupId group) const {
    return group >= 0 && group < groupCount() ? groups_[group].parent : kNoGroup;
}

float Mixer::faderGain(GroupId group) const {
    if (group < 0 || group >= groupCount() || groups_[group].parameter < 0) return 1.0f;
    return dbToGain(parameters_[groups_[group].parameter].dB);
}

float Mixer::groupGain(GroupId group) const {
    float gain = 1.0f;
    while (group >= 0 && group < groupCount()) {
        const Group& g = groups_[group];
        // With MasterVolume and Background both at -20 dB, Music gets 0.1 × 0.1 = 0.01. One silent
        // fader makes the whole product 0.
        if (g.parameter >= 0) gain *= dbToGain(parameters_[g.parameter].dB);
        group = g.parent;
    }
    return gain;
}

}  // namespace bv::audio
