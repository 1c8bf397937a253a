#pragma once
// The audio mixer: named output groups in a tree, and named float parameters
// in decibels that set the volume of a group. Pure state, no device needed;
// AudioSystem owns one and pushes its gains to the device.
//
// Standard layout (Mixer::standard()):
//   Master        volume parameter "MasterVolume", ceiling kMasterCeiling
//   ├─ Collision
//   ├─ Pickup
//   ├─ HUDVictory
//   ├─ HUDObjective
//   ├─ Music      volume parameter "Background"
//   └─ Engines    ceiling kEnginesCeiling
// Every parameter starts at 0 dB.
//
// A group's ceiling is the highest peak sample level its output may reach, linear: the audio
// system turns the group down while the loudest its playing sounds could add up to would pass
// it (AudioSystem, "Limits"). The engines of every kart together stay under kEnginesCeiling,
// so a full field of karts sounds no louder than a few, and leaves room above it for the
// sounds of the match's events; the whole mix stays under kMasterCeiling, short of clipping.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::audio {

// Index of a group in its mixer. kNoGroup means "straight to the output,
// past every group": such a source is affected by no mixer parameter.
using GroupId = int;
constexpr GroupId kNoGroup = -1;

// At or below this level a gain is exactly 0 (the usual bottom of a fader).
constexpr float kSilentDb = -80.0f;

// Ceilings of the standard layout, as linear peak levels (1 is full scale).
constexpr float kMasterCeiling = 0.9f;
constexpr float kEnginesCeiling = 0.2f;

// Decibels to linear gain: 10^(dB/20); 0 at or below kSilentDb or for NaN.
float dbToGain(float dB);

class Mixer {
public:
    // An empty mixer: no groups, no parameters.
    Mixer() = default;
    // The game's layout, described above.
    static Mixer standard();

    // Adds a parameter (dB) and returns false when the name is taken.
    bool addParameter(std::string_view name, float defaultDb = 0.0f);
    // Adds a group under `parent` (kNoGroup for a root). `volumeParameter`
    // names an existing parameter that sets this group's volume, or is empty
    // for a fixed 0 dB. Returns kNoGroup when the parent or parameter is
    // unknown or the name is empty.
    GroupId addGroup(std::string_view name, GroupId parent, std::string_view volumeParameter = {});
    // Sets the ceiling of a group (see above); 0 for none, the default. False for an invalid
    // group or a value that is negative or not a finite number.
    bool setGroupCeiling(GroupId group, float peak);
    // The group's ceiling, 0 for none or for an invalid group.
    float groupCeiling(GroupId group) const;

    // Sets a parameter in dB. False for an unknown name or a value that is
    // not a finite number (the parameter then keeps its value). There is no
    // upper bound: positive values amplify.
    bool setFloat(std::string_view name, float dB);
    // Reads a parameter in dB into `out`; false (and `out` untouched) for an
    // unknown name.
    bool getFloat(std::string_view name, float& out) const;

    // Groups whose name, or path from the root ("Master/Music"), equals
    // `subPath`, or whose path ends in "/" + `subPath`; in creation order.
    std::vector<GroupId> findMatchingGroups(std::string_view subPath) const;
    // The first of findMatchingGroups(subPath), or kNoGroup. Does not allocate.
    GroupId findGroup(std::string_view subPath) const;

    int groupCount() const { return static_cast<int>(groups_.size()); }
    // Name and parent of a group; "" and kNoGroup for an invalid id.
    const std::string& groupName(GroupId group) const;
    GroupId groupParent(GroupId group) const;
    // Linear gain of a group with all its ancestors: the product of
    // dbToGain(volume parameter) along the chain. 1 for kNoGroup.
    float groupGain(GroupId group) const;
    // The gain of the group's own volume parameter alone; 1 without one or for kNoGroup.
    float faderGain(GroupId group) const;

    // Bumped on every successful setFloat; lets owners notice changes.
    std::uint32_t revision() const { return revision_; }

private:
    struct Parameter {
        std::string name;
        float dB = 0.0f;
    };
    struct Group {
        std::string name;
        std::string path;
        GroupId parent = kNoGroup;
        int parameter = -1;  // index into parameters_, -1 for a fixed 0 dB
        float ceiling = 0.0f;
    };
    int findParameter(std::string_view name) const;
    bool matches(const Group& g, std::string_view subPath) const;

    std::vector<Parameter> parameters_;
    std::vector<Group> groups_;
    std::uint32_t revision_ = 0;
};

}  // namespace bv::audio
