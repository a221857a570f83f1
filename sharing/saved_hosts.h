#pragma once

namespace zl {

// Writes "Hosts2": the favourite names of the connected hosts that have one, in the table's
// order, so that they can be connected again at the next start. Called at quit; main thread.
void SaveConnectedHosts();

}  // namespace zl
