#pragma once
// Engine side of the render system, for the window and screenshot runners and tests.
// Game code uses visual.h.
#include <string>

#include "platform/render/visual.h"

namespace bv {

class Scene;

// Adds the render system to one scene (built in code, say) if a renderer is installed and
// the scene has none yet. installRenderer does this for every new scene.
void attachRenderer(Scene& s);
// The renderer and window given to installRenderer, or null.
gfx::Renderer* installedRenderer();
gfx::Window* installedWindow();

}  // namespace bv
