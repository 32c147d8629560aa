// A program linked against the hook probe library; ends as its argument says
// while the library's threads are running.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int probe_start(int count);
extern "C" void probe_exit_from_thread();

int main(int argc, char** argv) {
    if (probe_start(2) == 0) return 3;
    usleep(10000);
    const char* how = argc > 1 ? argv[1] : "return";
    if (std::strcmp(how, "exit") == 0) std::exit(0);
    if (std::strcmp(how, "thread") == 0) {
        probe_exit_from_thread();
        for (;;) pause();
    }
    return 0;
}
