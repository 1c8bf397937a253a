#pragma once
// Scenes and templates as JSON files (see docs/scene-format.md).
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

// Scene names become file names, so only letters, digits and '_' are allowed.
bool isValidSceneName(const std::string& name);

// Reads assets/scenes/NAME.json into a new scene (not yet started).
std::unique_ptr<Scene> loadSceneFile(Engine& engine, const std::string& name);
// Builds a scene from JSON already in memory; `file` names it in errors.
std::unique_ptr<Scene> loadSceneJson(Engine& engine, const std::string& name, const nlohmann::json& j,
                                     const std::string& file);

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
