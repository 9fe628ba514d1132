#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "ui/Dialogs.h"

namespace karuvo {

// The application object: exceptions never unwind through Qt. Whatever an event handler throws is caught in
// notify and shown in the error box, and the loop goes on.
class KaruvoApplication : public QApplication {
public:
    KaruvoApplication(int& argc, char** argv);

    // Where error boxes go; the real dialogs unless set (tests script them).
    void SetDialogs(Dialogs* dialogs) { m_dialogs = dialogs != nullptr ? dialogs : &m_qtDialogs; }
    Dialogs& GetDialogs() { return *m_dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box over the active window: a std::exception shows its message, anything else an empty box.
    void ShowCurrentException() noexcept;

private:
    QtDialogs m_qtDialogs;
    Dialogs* m_dialogs = &m_qtDialogs;
};

// Everything after the single-instance guard: the application object, the main window (or with list the window
// of postings alone, the main window when that cannot open), the loop, and the socket beside the lock file
// (lockPath) over which a second start raises the window or opens the postings.
// Returns the exit status, 0 also after an error box.
int RunKaruvo(int& argc, char** argv, const std::string& lockPath, bool list);

// A second start's request that the copy holding the lock file lockPath raise its window (with list: show its
// window of postings); false when none answered.
bool RaiseRunningWindow(int& argc, char** argv, const std::string& lockPath, bool list);

}  // namespace karuvo
