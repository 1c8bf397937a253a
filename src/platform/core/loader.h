#pragma once
// Scenes and templates as JSON files (see docs/scene-format.md).
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace bv {

class Engine;
class Scene;

// A scene that cannot be loaded. The message names the file, the object path and the field.
struct SceneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one scene may hold, with every template expanded (docs/scene-format.md). Each is far
// above what the shipped scenes need (in brackets), so only a broken or hostile file meets
// them, and it ends in a SceneError instead of a crash or a load that never ends.
namespace scene_limits {
constexpr int kMaxObjectDepth = 64;               // objects inside objects (6)
constexpr int kMaxTemplateDepth = 16;             // templates inside templates (3)
constexpr int kMaxValueDepth = 32;                // arrays and objects inside one value (5)
constexpr std::size_t kMaxObjects = 20000;        // objects (500)
constexpr std::size_t kMaxComponents = 50000;     // components (740)
constexpr std::size_t kMaxFieldValues = 1000000;  // numbers, strings, arrays... set in fields (6,000)
}  // namespace scene_limits

// Scene names become file names, so only letters, digits and '_' are allowed.
bool isValidSceneName(const std::string& name);

// Reads assets/scenes/NAME.json into a new scene (not yet started).
std::unique_ptr<Scene> loadSceneFile(Engine& engine, const std::string& name);
// Finds a template by name: its JSON, or null when there is none. Where templates come from
// when the default (assets/templates/NAME.json under the engine's asset root) is not wanted.
using TemplateSource = std::function<std::shared_ptr<const nlohmann::json>(const std::string& name)>;
// Builds a scene from JSON already in memory; `file` names it in errors.
std::unique_ptr<Scene> loadSceneJson(Engine& engine, const std::string& name, const nlohmann::json& j,
                                     const std::string& file, const TemplateSource& templates = {});

// Named layers; scene files may use either the name or the number.
namespace layers {
constexpr int Default = 0;
constexpr int IgnoreRaycast = 2;  // left out of ray queries by default
constexpr int UI = 5;
constexpr int Ground = 8;
constexpr int Wall = 9;
constexpr int Kart = 10;
constexpr int Trigger = 11;
constexpr int Hazard = 12;
int fromName(const std::string& name);  // -1 when unknown
}  // namespace layers

}  // namespace bv
