#pragma once
// What a one-line field keeps of a text that comes in whole, a paste above all: one line of
// printable characters. Each line break (CR LF, CR, LF, VT, FF, NEL, U+2028, U+2029) and each tab
// becomes one blank, as a one-line field of the desktop's toolkits makes it; any other control
// character is dropped. With codePage, a character the settings file's code page lacks becomes
// one '?' (a character outside the 16-bit range too), as the platform's own conversion does.
#include <QString>
#include <QValidator>

class QLineEdit;

namespace vigla {

// cursor, when given, is moved along with the text before it.
QString oneLine(const QString& text, bool codePage, int* cursor = nullptr);

// Where an edit changed a text: what the two texts share at each end stays, the span between them
// [from, size - tail) of each is what was replaced and what replaced it.
struct TextChange
{
    qsizetype from = 0;
    qsizetype tail = 0;
};
TextChange changeBetween(const QString& before, const QString& after);

// Makes what comes into a plain line edit one line: typed, pasted, dropped, set through the
// accessibility interface or by the program. Only what comes in: the characters the field already
// held stay as they are, so a stored text with a tab in it survives an edit elsewhere in the line.
class OneLineValidator : public QValidator
{
public:
    // For the field it is then set on.
    OneLineValidator(bool codePage, QLineEdit* field);
    State validate(QString& input, int& pos) const override;

    // Puts a text read from the settings file into the field as it is.
    static void setStoredText(QLineEdit* field, const QString& text);

private:
    const bool codePage_;
    QString held_; // the field's text as it last changed
    mutable bool asIs_ = false; // while setStoredText() puts a text in
};

} // namespace vigla
