#include "app/Application.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

#include "app/RunningWindow.h"
#include "platform/Paths.h"
#include "ui/TFrmMain.h"
#include "ui/TFrmPostings.h"

namespace karuvo {

namespace {

// How long a second start waits for the running copy; a copy busy in a run answers between two pages.
constexpr int kRaiseWaitMs = 5000;

}  // namespace

KaruvoApplication::KaruvoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KaruvoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
    }
    return false;
}

void KaruvoApplication::ShowCurrentException() noexcept {
    QString message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    try {
        ShowException(*m_dialogs, activeWindow(), message);
    } catch (...) {
        // The box itself failed; there is nobody left to tell.
    }
}

bool RaiseRunningWindow(int& argc, char** argv, const std::string& lockPath, bool list) {
    // No display needed: only the running copy shows anything.
    const QCoreApplication app(argc, argv);
    return AskToRaise(QFile::decodeName(RaiseSocketPath(lockPath).c_str()), kRaiseWaitMs,
                      list ? RaiseServer::kListRequest : RaiseServer::kRaiseRequest);
}

int RunKaruvo(int& argc, char** argv, const std::string& lockPath, bool list) {
    KaruvoApplication app(argc, argv);
    // The menu entry and the software centre's metadata go by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.karuvo"));
    // Qt's own dialogs (file dialogs, their overwrite question) in Japanese like the rest of the window.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }
    try {
        TFrmMain frmMain(app.GetDialogs(), ConfigFilePath());
        RaiseServer raiseServer(
            [&frmMain] {
                frmMain.setWindowState(frmMain.windowState() & ~Qt::WindowMinimized);
                frmMain.show();
                frmMain.raise();
                frmMain.activateWindow();
            },
            [&frmMain] { frmMain.btnListClick(); });
        // Without it a second start only says on stderr that a copy runs; the window itself works the same.
        if (!lockPath.empty()) raiseServer.Listen(QFile::decodeName(RaiseSocketPath(lockPath).c_str()));
        if (list) frmMain.btnListClick();
        if (list && frmMain.Postings() != nullptr) {
            // A window of the main one does not end the program by itself when it closes.
            QObject::connect(frmMain.Postings(), &QObject::destroyed, &app, [&frmMain] {
                if (!frmMain.isVisible()) QCoreApplication::quit();
            });
        }
        // Without --list, or when the postings cannot be shown (the reason was told), the main window.
        if (frmMain.Postings() == nullptr) frmMain.show();
        QApplication::exec();
    } catch (...) {
        app.ShowCurrentException();
    }
    return 0;
}

}  // namespace karuvo
