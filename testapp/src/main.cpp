// The program's entry point. --help and --version are answered here, before
// the class library starts the GUI, so they need no display; every other
// argument goes to the start-up unchanged (Qt takes its own, such as
// -platform).
#include <cstdio>
#include <cstring>

#include "afx/app.h"
#include "qm/version.h"

namespace {

const char kUsage[] =
    "usage: QMUsbTest [--help | --version]\n"
    "Tests one Quillmar-Usb board through the QuillmarUsb library: its outputs and\n"
    "inputs as check boxes and hex words, a walking bit on the outputs (AutoRun), a\n"
    "wait for an input line (Wait Intr) and the board ID. With several boards it\n"
    "first asks which one to use. Boards come from qmusb-usbd (USB) or qmusb-sim\n"
    "(virtual). Opening the board enables its outputs at 0; when the program ends\n"
    "they are set to 0 and disabled.\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n"
    "Qt's own options, such as -platform offscreen, are passed on to Qt.\n";

bool isArgument(const char* arg, const char* name) {
    return std::strcmp(arg, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (isArgument(argv[i], "--help") || isArgument(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (isArgument(argv[i], "--version")) {
            std::printf("QMUsbTest %s\n", QM_VERSION);
            return 0;
        }
    }
    return AfxWinMain(argc, argv);
}
