#include "window/PngIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

namespace vigla {

QIcon pngIcon(const QStringList& files)
{
    QIcon icon;
    for (const QString& name : files) {
        // Opened here: a reader that may not guess the format does not open a file by name.
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QImageReader reader(&file, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon PngIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    if (which != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(which, option, widget);
    // The files the common style takes it from.
    const QString base = QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-%1%2.png");
    const bool rightToLeft = widget ? widget->isRightToLeft() : QGuiApplication::isRightToLeft();
    const QString rtl = rightToLeft ? QStringLiteral("rtl-") : QString();
    return pngIcon({ base.arg(rtl, QStringLiteral("8")), base.arg(rtl, QStringLiteral("16")),
        base.arg(rtl, QStringLiteral("32")) });
}

} // namespace vigla
