#pragma once

namespace Varnac3 {

// Registers every class the documents use, in one fixed order. Must run
// before the application object exists; tests that load the documents call it
// too, so they see exactly the types the program sees.
void registerQmlTypes();

} // namespace Varnac3
