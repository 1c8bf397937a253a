#include "app/app.h"
#include "platform/core/basic.h"
#include "platform/core/ui.h"

namespace bv::app {

void registerAllTypes() {
    registerBasicTypes();
    registerUiTypes();
}

}  // namespace bv::app
