// qmusb's commands, one file each. Each takes its own arguments (argv[0] is
// its name), prints its --help without touching a board, and returns the
// exit status; bad arguments throw UsageError.
#pragma once

namespace qmcli {

int runList(int argc, char** argv);
int runInfo(int argc, char** argv);
int runRead(int argc, char** argv);
int runWrite(int argc, char** argv);
int runWatch(int argc, char** argv);
int runWait(int argc, char** argv);
int runRecord(int argc, char** argv);
int runSelftest(int argc, char** argv);
int runBench(int argc, char** argv);

}  // namespace qmcli
