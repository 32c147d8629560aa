// AfxMessageBox. On the GUI thread the box runs a local loop, modal to the
// active dialog. From a worker thread the box is made and shown by the GUI
// thread, which keeps running its dialogs and timers; only the worker waits.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

#include "afx/app.h"
#include "seams.h"
#include "window.h"

namespace {

QString BoxText(const char* text) {
    // Win32 breaks lines at CR LF and at a lone CR or LF.
    QString shown = QString::fromUtf8(text ? text : "");
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

QMessageBox* MakeBox(const QString& caption, const QString& text, QWidget* owner) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("afxMessageBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("확인"));
    return box;
}

// A worker reaches the GUI through qApp, which AfxWinMain destroys when the
// program ends; no worker may look at it or post to it meanwhile.
std::mutex guiMutex;
bool guiEnded = false;

}  // namespace

namespace afx::detail {

void EndWorkerBoxes() {
    std::lock_guard<std::mutex> lock(guiMutex);
    guiEnded = true;
}

}  // namespace afx::detail

int AFXAPI AfxMessageBox(LPCTSTR text, UINT type, UINT) {
    const char* caption = AfxGetAppName();
    bool onGui = false;
    {
        std::lock_guard<std::mutex> lock(guiMutex);
        onGui = !guiEnded && afx::detail::OnGuiThread();
    }
    auto& seams = afx::detail::TestSeams();
    {
        std::lock_guard<std::mutex> lock(seams.recorderMutex);
        if (seams.recorder &&
            seams.recorder({caption ? caption : "", text ? text : "", type, onGui}))
            return IDOK;
    }
    if (onGui && qApp == nullptr) {
        fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        return IDOK;
    }
    const QString title = QString::fromUtf8(caption ? caption : "");
    const QString body = BoxText(text);

    if (onGui) {
        QWidget* owner = afx::detail::ActiveOwnerWidget();
        QMessageBox* box = MakeBox(title, body, owner);
        box->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::NonModal);
        QEventLoop loop;
        QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
        box->show();
        loop.exec();
        return IDOK;
    }

    // The box has no owner: the main dialog stays usable while it is up.
    struct Answer {
        std::promise<void> promise;
        std::once_flag once;
        void set() {
            std::call_once(once, [this] { promise.set_value(); });
        }
    };
    auto answered = std::make_shared<Answer>();
    std::future<void> done = answered->promise.get_future();
    {
        std::lock_guard<std::mutex> lock(guiMutex);
        if (qApp == nullptr && !guiEnded) {
            fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
            return IDOK;
        }
        // Once the GUI has ended the box can never be answered: the worker
        // waits for the process to end, as a thread of a Win32 program does.
        if (!guiEnded) {
            QMetaObject::invokeMethod(
                qApp,
                [title, body, answered] {
                    QMessageBox* box = MakeBox(title, body, nullptr);
                    box->setWindowModality(Qt::NonModal);
                    QObject::connect(box, &QDialog::finished, [answered] { answered->set(); });
                    QObject::connect(box, &QObject::destroyed, [answered] { answered->set(); });
                    box->show();
                },
                Qt::QueuedConnection);
        }
    }
    done.wait();
    return IDOK;
}
