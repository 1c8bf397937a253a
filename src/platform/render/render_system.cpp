#include "platform/core/engine.h"
#include "platform/render/renderer.h"
#include "platform/render/visual.h"

namespace bv {

bool requestScreenCapture(const std::string&) { return false; }
void installRenderer(Engine&, gfx::Window&, gfx::Renderer&) {}
void uninstallRenderer(Engine&) {}

}  // namespace bv
