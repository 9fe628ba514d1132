/*
 * Puts a wrapper around the accessible interface Qt makes for a combo box, to change the name it
 * reports and add a text interface. Installing registers a factory with Qt; when Qt asks it about
 * a combo box, it has Qt build the usual interface and hands back a NamedComboBox holding that
 * one. A flag shared by the nested calls keeps the factory from wrapping its own request. What the
 * wrapper does not answer itself goes to the inner interface.
 */
#include "ui/AccessibleNames.h"

#include <QAccessible>
#include <QComboBox>
#include <QLatin1StringView>

namespace karuvo {

namespace {

// Qt's own interface for the combo box, with the name taken from the widget when it has one. The current item,
// which Qt gives as the name, is then offered as the box's read-only text.
class NamedComboBox : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    explicit NamedComboBox(QAccessibleInterface* inner) : m_inner(inner), m_innerId(QAccessible::uniqueId(inner)) {}
    // Qt's cache made the inner one and keeps it under its own id; it goes with this one.
    ~NamedComboBox() override { QAccessible::deleteAccessibleInterface(m_innerId); }
    // A copy would delete the same inner interface a second time.
    NamedComboBox(const NamedComboBox&) = delete;
    NamedComboBox& operator=(const NamedComboBox&) = delete;

    bool isValid() const override { return m_inner->isValid(); }
    QObject* object() const override { return m_inner->object(); }
    QWindow* window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        return m_inner->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface* parent() const override { return m_inner->parent(); }
    QAccessibleInterface* child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_inner->indexOfChild(child); }
    // Only the name is replaced, and only when the widget has one set; other kinds of text, and
    // the name of a box without one, come from Qt's interface.
    QString text(QAccessible::Text t) const override {
        const QComboBox* box = Box();
        if (t == QAccessible::Name && box != nullptr && !box->accessibleName().isEmpty()) return box->accessibleName();
        return m_inner->text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QAccessible::State state() const override { return m_inner->state(); }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast is needed because the text interface is the second base: its address differs
        // from that of the object, and the caller gets a bare void pointer.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return m_inner->interface_cast(type);
    }

    // The current item as text, read only.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // A negative or too large end means the end of the item, and a start outside the range gives
    // an empty string. For "東京都", (0, -1) gives all three characters, (1, 2) gives "京" and (4, 5)
    // gives nothing.
    QString text(int startOffset, int endOffset) const override {
        const QString item = CurrentItem();
        if (endOffset < 0 || endOffset > item.size()) endOffset = static_cast<int>(item.size());
        if (startOffset < 0 || startOffset > endOffset) return {};
        return item.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(CurrentItem().size()); }
    QRect characterRect(int) const override { return {}; }
    // -1 tells the caller that no character lies at the point, in keeping with the empty
    // rectangles of characterRect.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        return {};
    }

private:
    // Null once the box is gone.
    const QComboBox* Box() const { return qobject_cast<const QComboBox*>(m_inner->object()); }
    QString CurrentItem() const { return Box() != nullptr ? Box()->currentText() : QString(); }

    QAccessibleInterface* m_inner;
    // Kept because Qt releases an interface by its id; the destructor of QAccessibleInterface is
    // protected, so m_inner cannot be deleted directly.
    QAccessible::Id m_innerId;
};

// True while ComboBoxFactory waits for the inner interface. It is a plain bool, so these queries
// have to stay on one thread.
bool g_makingInner = false;

QAccessibleInterface* ComboBoxFactory(const QString& className, QObject* object) {
    // Qt asks with the object's own class name first and then with those of its base classes, so a
    // class derived from QComboBox also gets here unless something answered for it earlier.
    if (g_makingInner || className != QLatin1StringView("QComboBox") || qobject_cast<QComboBox*>(object) == nullptr) {
        return nullptr;
    }
    // Qt's own interface, made by the factories after this one; this one is asked again meanwhile and declines.
    g_makingInner = true;
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    g_makingInner = false;
    // With null, Qt goes on to look for another interface for the object.
    return inner != nullptr ? new NamedComboBox(inner) : nullptr;
}

}  // namespace

void InstallAccessibleComboBoxNames() {
    static const bool installed = [] {
        // Qt asks the factory installed last first, which puts this one ahead of those already
        // there.
        QAccessible::installFactory(&ComboBoxFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace karuvo
