/*
 * Keeps a line edit to one line by rewriting only what an edit brought in. At each validation
 * changeBetween() compares the new text with held_, oneLine() converts the span that differs, and
 * validate() puts it back between the untouched ends. held_ follows the field through textChanged,
 * while setStoredText() raises asIs_ to let a text in unconverted.
 */
#include "window/OneLine.h"

#include "platform/Ansi.h"

#include <QLineEdit>
#include <algorithm>

namespace vigla {

namespace {

bool breaksLine(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

} // namespace

// The tail is counted only in what the common start leaves over, so the two never overlap: from
// "aa" to "aaa", from is 2 and tail 0, and the last 'a' is the new part.
TextChange changeBetween(const QString& before, const QString& after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    TextChange c;
    while (c.from < shorter && before.at(c.from) == after.at(c.from))
        ++c.from;
    while (c.tail < shorter - c.from && before.at(before.size() - 1 - c.tail) == after.at(after.size() - 1 - c.tail))
        ++c.tail;
    // A surrogate pair is one character: the new part takes it whole.
    if (c.from > 0 && after.at(c.from - 1).isHighSurrogate())
        --c.from;
    if (c.tail > 0 && after.at(after.size() - c.tail).isLowSurrogate())
        --c.tail;
    return c;
}

QString oneLine(const QString& text, bool codePage, int* cursor)
{
    QString out;
    out.reserve(text.size());
    const int before = cursor ? *cursor : 0;
    int moved = -1;
    for (qsizetype i = 0; i < text.size();) {
        if (cursor && moved < 0 && i >= before)
            moved = static_cast<int>(out.size());
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : c.unicode();
        // CR LF is one line break.
        const qsizetype length = pair || (code == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
        // Tested before isControl(), which holds for tabs and most line breaks too and would drop
        // them without leaving a blank.
        if (breaksLine(code) || code == u'\t')
            out += u' ';
        else if (codePage && !isControl(code) && (pair || c.isSurrogate() || !isAnsi(QString(c))))
            out += u'?';
        else if (!isControl(code))
            out += text.mid(i, length);
        i += length;
    }
    if (cursor)
        *cursor = moved < 0 ? static_cast<int>(out.size()) : moved;
    return out;
}

OneLineValidator::OneLineValidator(bool codePage, QLineEdit* field)
    : QValidator(field)
    , codePage_(codePage)
    , held_(field->text())
{
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { held_ = text; });
}

// Converts and never refuses. With "ab" held and "x\r\ny" pasted in the middle, from and tail are
// 1 and end is 5; the four new characters become "x y", and a cursor at 5 moves to 4.
QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    if (asIs_)
        return Acceptable;
    const TextChange c = changeBetween(held_, input);
    const qsizetype end = input.size() - c.tail;
    int cursor = static_cast<int>(std::clamp<qsizetype>(pos - c.from, 0, end - c.from));
    const QString made = oneLine(input.mid(c.from, end - c.from), codePage_, &cursor);
    if (pos >= end)
        pos += static_cast<int>(made.size() - (end - c.from));
    else if (pos > c.from)
        pos = static_cast<int>(c.from) + cursor;
    input = input.left(c.from) + made + input.right(c.tail);
    return Acceptable;
}

// held_ still takes the text through textChanged, so its tabs count as already there at the next
// edit. A field without this validator just gets the text.
void OneLineValidator::setStoredText(QLineEdit* field, const QString& text)
{
    const auto* self = dynamic_cast<const OneLineValidator*>(field->validator());
    if (self)
        self->asIs_ = true;
    field->setText(text);
    if (self)
        self->asIs_ = false;
}

} // namespace vigla
