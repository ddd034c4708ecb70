#include "app/parent_console.h"

namespace panel::app {

void UseParentConsole() {}

}  // namespace panel::app
