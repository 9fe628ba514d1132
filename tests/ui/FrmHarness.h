#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "server/TestServer.h"
#include "support/ScriptedDialogs.h"
#include "ui/TFrmMain.h"

namespace karuvo::test {

// The window with two seams: a hook at every ProcessMessages (once per row, before the window handles its
// events) and a Terminate that only counts, so a quit does not end the test program.
class HarnessFrm : public TFrmMain {
public:
    using TFrmMain::TFrmMain;

    std::function<void(int row)> onRow;
    int rows = 0;
    int terminateCalls = 0;

protected:
    void ProcessMessages() override {
        ++rows;
        if (onRow) onRow(rows);
        TFrmMain::ProcessMessages();
    }
    void Terminate() override { ++terminateCalls; }
};

// A temp folder with the settings file, a board server on 127.0.0.1 and scripted dialogs.
struct Fixture {
    QTemporaryDir dir;
    TestServer server;
    ScriptedDialogs dialogs;
    std::unique_ptr<HarnessFrm> frm;

    QString Path(const QString& name) const { return dir.filePath(name); }
    std::string IniPath() const { return QFile::encodeName(Path(QStringLiteral("line_csv.ini"))).toStdString(); }

    QByteArray BoardsText() const {
        const QByteArray base = QByteArray::fromStdString(server.BaseUrl());
        return "[Boards]\nFriendsBoardBaseUrl=" + base + "friends/\nExchangeBoardBaseUrl=" + base + "exchange/\n";
    }

    // Writes the settings file: [Config] with the given lines (none when empty), then boards (the test server's
    // [Boards] unless given).
    void WriteSettings(const QByteArray& configLines, const QByteArray& boards = {}) const {
        QFile file(Path(QStringLiteral("line_csv.ini")));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the settings file");
        if (!configLines.isEmpty()) file.write("[Config]\n" + configLines);
        file.write(boards.isEmpty() ? BoardsText() : boards);
    }

    // Creates and shows the window and lets it read its settings; a missing settings file is first written
    // with the test server's addresses alone.
    HarnessFrm& Open() {
        if (!QFile::exists(Path(QStringLiteral("line_csv.ini")))) WriteSettings({});
        return OpenAsItIs();
    }
    HarnessFrm& OpenAsItIs() {
        frm = std::make_unique<HarnessFrm>(dialogs, IniPath());
        frm->show();
        QCoreApplication::processEvents();
        return *frm;
    }
};

inline QString EnabledState(const TFrmMain& f) {
    QStringList parts;
    const auto add = [&parts](const char* name, const QWidget* w) {
        parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(w->isEnabled() ? 1 : 0);
    };
    add("cmbSite", f.cmbSite);
    add("cmbKen", f.cmbKen);
    add("txtDirPath", f.txtDirPath);
    add("btnDirPath", f.btnDirPath);
    add("checkSaveImg", f.checkSaveImg);
    add("btnAction", f.btnAction);
    add("btnCancel", f.btnCancel);
    return parts.join(QLatin1Char(' '));
}

inline const QString kIdleSite0 =
    QStringLiteral("cmbSite=1 cmbKen=1 txtDirPath=0 btnDirPath=0 checkSaveImg=0 btnAction=1 btnCancel=0");
inline const QString kIdleSite1 =
    QStringLiteral("cmbSite=1 cmbKen=1 txtDirPath=1 btnDirPath=1 checkSaveImg=1 btnAction=1 btnCancel=0");
inline const QString kRunning =
    QStringLiteral("cmbSite=0 cmbKen=0 txtDirPath=0 btnDirPath=0 checkSaveImg=0 btnAction=0 btnCancel=1");

// clBtnFace: the folder box painted in the window's colour; clWindow: in the ordinary edit colour.
inline bool FolderBoxInFaceColour(const TFrmMain& f) {
    const QColor base = f.txtDirPath->palette().color(QPalette::Active, QPalette::Base);
    return base == QApplication::palette().color(QPalette::Active, QPalette::Window) &&
           base != QApplication::palette().color(QPalette::Active, QPalette::Base);
}

// The status line's whole text: a text too wide for the window is shown cut, whole in its tool tip.
inline QString StatusText(const TFrmMain& f) {
    return f.lblStatus->toolTip().isEmpty() ? f.lblStatus->text() : f.lblStatus->toolTip();
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The lines of CSV bytes written with "\r\n"; a bare "\n" shows as "<LF>" at the end of its line.
inline QList<QByteArray> CsvLinesOf(QByteArray all) {
    QList<QByteArray> lines;
    if (!all.endsWith("\r\n")) return lines;
    all.chop(2);
    for (const QByteArray& line : all.split('\n')) {
        lines.push_back(line.endsWith('\r') ? line.left(line.size() - 1) : line + "<LF>");
    }
    return lines;
}

inline QList<QByteArray> CsvLines(const QString& path) { return CsvLinesOf(ReadAll(path)); }

}  // namespace karuvo::test
