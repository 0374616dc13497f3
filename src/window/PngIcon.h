#pragma once
// Icons read from PNG files as PNG. Qt reads an icon given by name alone by asking every
// image-format plugin whether it knows the file, which loads them all (gif, ico, jpeg with
// libjpeg); PNG is read by Qt itself, so nothing need be loaded for it.
#include <QIcon>
#include <QProxyStyle>
#include <QStringList>

namespace vigla {

// Each file is one size of the icon; a file that cannot be read is left out.
QIcon pngIcon(const QStringList& files);

// The application's style, but for the menu bar's overflow button, whose icon the style would
// read by name as each menu bar is made.
class PngIconStyle final : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override;
};

} // namespace vigla
