// The start-up that plays AfxWinMain.
#include <QApplication>
#include <memory>

#include "afx/app.h"
#include "app_names.h"
#include "window.h"

int AFXAPI AfxWinMain(int argc, char** argv) {
    static int qtArgc = argc;
    std::unique_ptr<QApplication> gui;
    if (qApp == nullptr) gui = std::make_unique<QApplication>(qtArgc, argv);
    // Dialogs end the program, not the last closed window.
    QApplication::setQuitOnLastWindowClosed(false);
    afx::detail::InitApplicationNames(argc > 0 ? argv[0] : "");

    CWinApp* app = AfxGetApp();
    if (app == nullptr) return -1;
    int status = 0;
    if (!app->InitApplication() || !app->InitInstance()) {
        status = app->ExitInstance();
    } else {
        status = app->Run();
    }
    // Worker threads may still run (a Wait Intr box): they end with the process.
    if (gui != nullptr) afx::detail::EndWorkerBoxes();
    return status;
}
