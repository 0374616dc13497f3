/*
 * Lets a screen reader read a panel's caption as its value and as read-only text. The first TPanel
 * built installs panelFactory(), which wraps each TPanel it is asked about in an AccessiblePanel.
 * That object asks the label for its caption at every query, so a changed caption needs no update
 * here.
 */
#include "window/Panel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace vigla {

namespace {

class AccessiblePanel : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit AccessiblePanel(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    // The cast matters: the text interface is the second base, and its address inside the object
    // differs from that of the first, which a void pointer cannot correct later.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    // Only the value is replaced; a name given to the panel still comes from the base class.
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? caption() : QAccessibleWidget::text(t);
    }

    QString text(int start, int end) const override { return caption().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(caption().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    // The cast holds because panelFactory() builds this class for a TPanel only.
    QString caption() const { return static_cast<QLabel*>(widget())->text(); }
};

// Null for any other object leaves it to Qt's other factories.
QAccessibleInterface* panelFactory(const QString&, QObject* object)
{
    auto* panel = qobject_cast<TPanel*>(object);
    return panel ? new AccessiblePanel(panel) : nullptr;
}

} // namespace

TPanel::TPanel(QWidget* parent)
    : QLabel(parent)
{
    // Installed before the first panel is named: Qt builds a widget's interface as soon as it is.
    static const bool installed = [] {
        QAccessible::installFactory(panelFactory);
        return true;
    }();
    (void)installed;
}

} // namespace vigla
