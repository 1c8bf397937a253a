#pragma once

namespace bv {
// Levels, gold, the upgrade shop and the localised labels.
void registerProgressionTypes();
}
