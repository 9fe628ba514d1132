/*
 * Drives the main window's two library actions and one run of it against a real SQLite file in a
 * temp folder, with every dialog answered from a script. A test first writes the settings and
 * prepares the library file, then opens the window, queues the answers, and triggers an action or
 * clicks the start button. What happened is then read from the file through a fresh Library
 * connection and from the recorded dialog calls.
 */
#include <sqlite3.h>

#include <QAction>
#include <QtTest>

#include "library/Library.h"
#include "support/BoardPages.h"
#include "text/CodePage.h"
#include "ui/FrmHarness.h"

namespace karuvo {

using test::DialogCall;
using test::Fixture;
using test::HarnessFrm;
using test::ReadAll;

// The window and the postings library of its settings: a run records in it, a library that is not ours is refused
// before a run starts, and the context menu keeps it small (what was not seen for some days, or everything, goes,
// after the user has said how many days or yes).
class LibraryUpkeepTest : public QObject {
    Q_OBJECT

private slots:
    void removesThePostingsNotSeenForTheDaysGiven();
    void emptiesOnlyOnYes();
    void aLibraryThatIsNotThereIsToldNotMade();
    void aRunOfTheWindowRecordsInTheLibrary();
    void aRefusedLibraryIsToldAndNoRunStarts();

private:
    // The settings point at lib.sqlite3 in the fixture's folder, which holds an old and a recent posting.
    static std::string MakeLibrary(Fixture& f) {
        // Must come before Open, which writes settings without a [Library] section when it finds
        // none. The relative path is expected to lead to the settings file's own folder.
        f.WriteSettings({}, f.BoardsText() + "[Library]\nPath=lib.sqlite3\n");
        const std::string path = QFile::encodeName(f.Path(QStringLiteral("lib.sqlite3"))).toStdString();
        Library library(path);
        // One run for each posting, so that changing the start of one run ages one posting and
        // leaves the other.
        for (int i = 0; i < 2; ++i) {
            // posting 0 in a run 40 days ago, posting 1 today
            const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
            Library::Read read;
            read.text = IdEntry{std::to_string(i), "id", "", "", "", "", "c", ""};
            read.csv = read.text;
            library.RecordPage(run, {read});
        }
        // BeginRun is given no start time here, so the first run is moved back directly in the
        // table: 40 * 86400 = 3,456,000 seconds. The database is new, so that run has id 1 and
        // holds posting 0.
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
        // Being a child object is not enough: the action must also be in the window's own action
        // list.
        QVERIFY(f.frm->actions().contains(action));
        action->trigger();
    }
    // Opens the file anew for each count, so it sees what the window has written and not something
    // the window holds in memory.
    static std::size_t Postings(const std::string& path) { return Library(path).List({}).size(); }
};

void LibraryUpkeepTest::removesThePostingsNotSeenForTheDaysGiven() {
    Fixture f;
    const std::string path = MakeLibrary(f);
    f.Open();
    // Taken in order, one for each trigger. With 30 days, posting 0 (40 days old) goes and posting
    // 1 (today) stays, so 2 become 1.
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
    // A Yes is ready, so a refusal by the user cannot be why nothing is emptied.
    f.dialogs.answers = {DialogResult::Yes};
    Trigger(f, "actEmptyLibrary");
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("none.sqlite3"))));
    QVERIFY(f.dialogs.calls.back().text.contains(QStringLiteral("まだありません")));
}

void LibraryUpkeepTest::aRunOfTheWindowRecordsInTheLibrary() {
    Fixture f;
    for (int page = 1; page <= 2; ++page) {
        // Page 1 starts at posting (1 - 1) * 5 + 1 = 1 and page 2 at (2 - 1) * 5 + 1 = 6, so the
        // run meets ten different postings.
        f.server.Route("/friends/page/" + std::to_string(page) + ".html",
                       test::FriendsPage(2, test::FivePostings((page - 1) * 5 + 1)));
    }
    f.WriteSettings({}, f.BoardsText() + "[Library]\nPath=lib.sqlite3\n");
    HarnessFrm& frm = f.Open();
    f.dialogs.saveAnswers.push_back(f.Path(QStringLiteral("ids.csv")));
    f.dialogs.answers = {DialogResult::No};  // do not open the file
    // The whole run happens inside click(), as the window handles its events itself between rows;
    // the library can be read straight after.
    frm.btnAction->click();
    Library library(QFile::encodeName(f.Path(QStringLiteral("lib.sqlite3"))).toStdString());
    const std::vector<LibraryPosting> postings = library.List({});
    QCOMPARE(postings.size(), std::size_t{10});
    QCOMPARE(postings.front().text.Comment, std::string("よろしく"));
    // Both pages belong to one run on an empty library, so all ten count as new.
    QCOMPARE(library.List({.newInLastRun = true}).size(), std::size_t{10});
}

void LibraryUpkeepTest::aRefusedLibraryIsToldAndNoRunStarts() {
    Fixture f;
    f.WriteSettings({}, f.BoardsText() + "[Library]\nPath=lib.sqlite3\n");
    QFile notOurs(f.Path(QStringLiteral("lib.sqlite3")));
    QVERIFY(notOurs.open(QIODevice::WriteOnly));
    notOurs.write("not a library");
    notOurs.close();
    HarnessFrm& frm = f.Open();
    // With a file name ready, a cancelled save dialog cannot be what stops the run.
    f.dialogs.saveAnswers.push_back(f.Path(QStringLiteral("ids.csv")));
    frm.btnAction->click();
    const auto messages = f.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QVERIFY2(messages[0].text.contains(f.Path(QStringLiteral("lib.sqlite3"))), qPrintable(messages[0].text));
    QVERIFY(messages[0].text.contains(QStringLiteral("Enabled=0")));
    // Nothing may have been touched: no request reached the server, no CSV was made, and the
    // foreign file keeps its bytes.
    QVERIFY(f.server.Targets().empty());
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("ids.csv"))));
    QCOMPARE(ReadAll(f.Path(QStringLiteral("lib.sqlite3"))), QByteArray("not a library"));
    QVERIFY(frm.btnAction->isEnabled());
}

}  // namespace karuvo

int main(int argc, char** argv) {
    // QApplication chooses its platform when constructed, so this has to come first; a value from
    // outside wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    karuvo::LibraryUpkeepTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LibraryUpkeep_test.moc"
