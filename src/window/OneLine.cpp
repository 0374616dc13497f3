#include "window/OneLine.h"

#include "platform/Ansi.h"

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

OneLineValidator::OneLineValidator(bool codePage, QObject* parent)
    : QValidator(parent)
    , codePage_(codePage)
{
}

QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    input = oneLine(input, codePage_, &pos);
    return Acceptable;
}

} // namespace vigla
