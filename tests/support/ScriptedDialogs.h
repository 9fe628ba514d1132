#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ui/Dialogs.h"

namespace karuvo::test {

// One dialog as the window asked for it.
struct DialogCall {
    enum class Kind { Message, Save, Folder, Number };
    Kind kind = Kind::Message;
    QString text;  // message text, or the dialog's title
    QString caption;
    DialogIcon icon = DialogIcon::Information;
    DialogButtons buttons = DialogButtons::Ok;
    DialogResult defaultButton = DialogResult::Ok;
    QString filter;
    QString proposedName;
    QString initialFilter;     // the name filter a save dialog was asked to start on
    bool askToReplace = true;  // a save dialog's overwrite question
};

// Answers from queues, records every call, never opens a window. A question without a queued answer gets its
// default button and counts as unexpected.
class ScriptedDialogs : public Dialogs {
public:
    std::deque<DialogResult> answers;
    std::deque<std::optional<QString>> saveAnswers;
    // The name filter each save dialog ends on; without one queued, the one it started on.
    std::deque<QString> saveFilters;
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<int>> numberAnswers;
    // Runs when a message box is asked for, before it answers (e.g. to take the file away).
    std::function<void(const DialogCall&)> onMessage;

    std::vector<DialogCall> calls;
    QStringList opened;
    int unexpected = 0;

    DialogResult MessageBox(QWidget*, const QString& text, const QString& caption, DialogIcon icon,
                            DialogButtons buttons, DialogResult defaultButton) override {
        DialogCall call{DialogCall::Kind::Message, text, caption, icon, buttons, defaultButton, {}, {}, {}};
        calls.push_back(call);
        if (onMessage) onMessage(call);
        if (buttons == DialogButtons::Ok) return DialogResult::Ok;
        if (answers.empty()) {
            ++unexpected;
            return defaultButton;
        }
        const DialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<QString> SaveFileName(QWidget*, const QString& title, const QString& filter,
                                        const QString& proposedName, QString* selectedFilter,
                                        bool askToReplace) override {
        const QString initial = selectedFilter != nullptr ? *selectedFilter : QString();
        calls.push_back({DialogCall::Kind::Save, title, {}, {}, {}, {}, filter, proposedName, initial, askToReplace});
        const QStringList filters = filter.split(QStringLiteral(";;"));
        QString chosenFilter = filters.contains(initial) ? initial : filters.front();
        if (!saveFilters.empty()) {
            chosenFilter = saveFilters.front();
            saveFilters.pop_front();
        }
        if (selectedFilter != nullptr) *selectedFilter = chosenFilter;
        return Next(saveAnswers);
    }

    std::optional<QString> BrowseFolder(QWidget*, const QString& title) override {
        calls.push_back({DialogCall::Kind::Folder, title, {}, {}, {}, {}, {}, {}, {}});
        return Next(folderAnswers);
    }

    std::optional<int> AskNumber(QWidget*, const QString& text, const QString& caption, int value, int minimum,
                                 int maximum) override {
        calls.push_back({DialogCall::Kind::Number,
                         text,
                         caption,
                         DialogIcon::Question,
                         DialogButtons::Ok,
                         DialogResult::Ok,
                         {},
                         {},
                         {}});
        if (numberAnswers.empty()) {
            ++unexpected;
            return std::nullopt;
        }
        const std::optional<int> answer = numberAnswers.front();
        numberAnswers.pop_front();
        if (answer && (*answer < minimum || *answer > maximum)) ++unexpected;
        (void)value;
        return answer;
    }

    void OpenFile(const QString& path) override { opened.push_back(path); }

    std::vector<DialogCall> Messages() const {
        std::vector<DialogCall> out;
        for (const DialogCall& c : calls) {
            if (c.kind == DialogCall::Kind::Message) out.push_back(c);
        }
        return out;
    }
    int CountOf(DialogCall::Kind kind) const {
        int n = 0;
        for (const DialogCall& c : calls) n += c.kind == kind ? 1 : 0;
        return n;
    }

private:
    std::optional<QString> Next(std::deque<std::optional<QString>>& queue) {
        if (queue.empty()) {
            ++unexpected;
            return std::nullopt;
        }
        const bool given = queue.front().has_value();
        const QString path = given ? *queue.front() : QString();
        queue.pop_front();
        if (!given) return std::nullopt;
        return path;
    }
};

}  // namespace karuvo::test
