// Tells a process made by fork() from its parent: a child handler counts
// the generations, and a handle remembers the one it was opened in. The
// child's copies of the open handles' connections are closed as it starts,
// so a child that lives on never keeps a board of its parent's connected.
#pragma once

struct qmusb_board;

namespace qmusb {

// The generation of this process: changes in every child made by fork().
unsigned forkGeneration();

// An open handle whose connection a child lets go; forgotten at close.
void rememberHandle(qmusb_board* board);
void forgetHandle(qmusb_board* board);

}  // namespace qmusb
