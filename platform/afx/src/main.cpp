// The program's entry point, which the class library provides.
#include "afx/app.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
