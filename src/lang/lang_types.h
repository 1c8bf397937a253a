#pragma once

namespace bv {
// Registers the language manager and the labels that follow the language.
void registerLangTypes();
}  // namespace bv
