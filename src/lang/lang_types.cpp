/*
 * Adds the three language components to the type registry in one call.
 */
#include "lang/lang_types.h"

#include "lang/multi_lang.h"
#include "lang/ui_words.h"

namespace bv {

void registerLangTypes() { registerTypes<GameLanguageManager, MultiLangHandler, LocalizedLabel>(); }

}  // namespace bv
