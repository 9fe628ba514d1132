#include <sqlite3.h>

#include <QAction>
#include <QtTest>

#include "library/Library.h"
#include "text/CodePage.h"
#include "ui/FrmHarness.h"

namespace karuvo {

using test::DialogCall;
using test::Fixture;

// The window's context menu keeps the postings library of its settings small: what was not seen for some days, or
// everything, goes, after the user has said how many days or yes.
class LibraryUpkeepTest : public QObject {
    Q_OBJECT

private slots:
    void removesThePostingsNotSeenForTheDaysGiven();
    void emptiesOnlyOnYes();
    void aLibraryThatIsNotThereIsToldNotMade();

private:
    // The settings point at lib.sqlite3 in the fixture's folder, which holds an old and a recent posting.
    static std::string MakeLibrary(Fixture& f) {
        f.WriteSettings({}, f.BoardsText() + "[Library]\nPath=lib.sqlite3\n");
        const std::string path = QFile::encodeName(f.Path(QStringLiteral("lib.sqlite3"))).toStdString();
        Library library(path);
        for (int i = 0; i < 2; ++i) {
            // posting 0 in a run 40 days ago, posting 1 today
            const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
            Library::Read read;
            read.text = IdEntry{std::to_string(i), "id", "", "", "", "", "c", ""};
            read.csv = read.text;
            library.RecordPage(run, {read});
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "UPDATE runs SET started_unix = started_unix - 40 * 86400 WHERE id = 1", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
        return path;
    }
    static void Trigger(Fixture& f, const char* name) {
        auto* action = f.frm->findChild<QAction*>(QString::fromLatin1(name));
        QVERIFY(action != nullptr);
        QVERIFY(f.frm->actions().contains(action));
        action->trigger();
    }
    static std::size_t Postings(const std::string& path) { return Library(path).List({}).size(); }
};

void LibraryUpkeepTest::removesThePostingsNotSeenForTheDaysGiven() {
    Fixture f;
    const std::string path = MakeLibrary(f);
    f.Open();
    f.dialogs.numberAnswers = {std::nullopt, 30};
    Trigger(f, "actRemoveUnseen");  // cancelled: nothing goes
    QCOMPARE(Postings(path), std::size_t{2});
    Trigger(f, "actRemoveUnseen");
    QCOMPARE(Postings(path), std::size_t{1});
    const DialogCall& told = f.dialogs.calls.back();
    QCOMPARE(told.kind, DialogCall::Kind::Message);
    QVERIFY2(told.text.contains(QStringLiteral("30 日以上見ていない投稿 1 件を削除しました")), qPrintable(told.text));
    QCOMPARE(f.dialogs.unexpected, 0);
}

void LibraryUpkeepTest::emptiesOnlyOnYes() {
    Fixture f;
    const std::string path = MakeLibrary(f);
    f.Open();
    f.dialogs.answers = {DialogResult::No, DialogResult::Yes};
    Trigger(f, "actEmptyLibrary");
    QCOMPARE(Postings(path), std::size_t{2});
    Trigger(f, "actEmptyLibrary");
    QCOMPARE(Postings(path), std::size_t{0});
    QVERIFY(f.dialogs.calls.back().text.contains(QStringLiteral("2 件を削除")));
    QCOMPARE(f.dialogs.unexpected, 0);
}

void LibraryUpkeepTest::aLibraryThatIsNotThereIsToldNotMade() {
    Fixture f;
    f.WriteSettings({}, f.BoardsText() + "[Library]\nPath=none.sqlite3\n");
    f.Open();
    f.dialogs.answers = {DialogResult::Yes};
    Trigger(f, "actEmptyLibrary");
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("none.sqlite3"))));
    QVERIFY(f.dialogs.calls.back().text.contains(QStringLiteral("まだありません")));
}

}  // namespace karuvo

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    karuvo::LibraryUpkeepTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LibraryUpkeep_test.moc"
