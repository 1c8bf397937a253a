#pragma once

namespace bv {
// Registers the match flow, lollipop and ram weapon components with the scene loader.
void registerMatchTypes();
}  // namespace bv
