#include "app/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

#include "platform/Paths.h"
#include "ui/TFrmMain.h"

namespace karuvo {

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

int RunKaruvo(int& argc, char** argv) {
    KaruvoApplication app(argc, argv);
    // Qt's own dialogs (file dialogs, their overwrite question) in Japanese like the rest of the window.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }
    try {
        TFrmMain frmMain(app.GetDialogs(), ConfigFilePath());
        frmMain.show();
        QApplication::exec();
    } catch (...) {
        app.ShowCurrentException();
    }
    return 0;
}

}  // namespace karuvo
