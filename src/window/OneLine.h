#pragma once
// What a one-line field keeps of a text that comes in whole, a paste above all: one line of
// printable characters. Each line break (CR LF, CR, LF, VT, FF, NEL, U+2028, U+2029) and each tab
// becomes one blank, as a one-line field of the desktop's toolkits makes it; any other control
// character is dropped. With codePage, a character the settings file's code page lacks becomes
// one '?' (a character outside the 16-bit range too), as the platform's own conversion does.
#include <QString>
#include <QValidator>

namespace vigla {

// cursor, when given, is moved along with the text before it.
QString oneLine(const QString& text, bool codePage, int* cursor = nullptr);

// Makes every edit of a plain line edit one line: typed, pasted, dropped or set by the program.
class OneLineValidator : public QValidator
{
public:
    OneLineValidator(bool codePage, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    const bool codePage_;
};

} // namespace vigla
