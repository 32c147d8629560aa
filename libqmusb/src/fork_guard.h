// Tells a process made by fork() from its parent: a child handler counts
// the generations, and a handle remembers the one it was opened in.
#pragma once

namespace qmusb {

// The generation of this process: changes in every child made by fork().
unsigned forkGeneration();

}  // namespace qmusb
