/*
 * Always reports that printed output leads somewhere, without checking any stream.
 */
#include "app/parent_console.h"

namespace panel::app {

bool UseParentConsole() {
  return true;
}

}  // namespace panel::app
