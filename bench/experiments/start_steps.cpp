// start-steps STEP: the CPU time the window thread spends on one step of a start-up, in µs, after
// QApplication and a main window exist. One step a process, so that each finds Qt as a start-up
// does: run it with QT_QPA_PLATFORM=offscreen, many times and taking turns, and compare medians.
// Steps: none; translations (qtbase_it installed); icon (a PNG icon by name, as QIcon reads it);
// png-icon (the same PNG read as PNG); menu (a menu bar); png-menu (a menu bar under a style
// that reads its overflow button's icon as PNG); font (Liberation Sans, 13 px, laid out) against
// default-font (the application's font, laid out).
// A one-off measurement behind a finding in docs/PERFORMANCE.md; not run by bench/run.sh.
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QProxyStyle>
#include <QTranslator>
#include <cstdio>
#include <ctime>

namespace {

double threadMicroseconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

QPixmap png(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

class PngStyle : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        if (which != SP_ToolBarHorizontalExtensionButton)
            return QProxyStyle::standardIcon(which, option, widget);
        QIcon icon;
        for (const char* size : { "8", "16", "32" })
            icon.addPixmap(png(QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-%1.png")
                                   .arg(QLatin1String(size))));
        return icon;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString step = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString icon = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("data/icons/vigla-64.png");
    QMainWindow window;
    auto* label = new QLabel(QStringLiteral("26/12/26 0.12.34"), &window);
    window.setCentralWidget(label);
    QTranslator translator;
    const auto layOut = [&] {
        window.ensurePolished();
        (void)label->sizeHint();
        (void)QFontMetrics(label->font()).horizontalAdvance(label->text());
    };

    const double before = threadMicroseconds();
    if (step == QLatin1String("translations")) {
        if (translator.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&translator);
    } else if (step == QLatin1String("icon")) {
        window.setWindowIcon(QIcon(icon));
    } else if (step == QLatin1String("png-icon")) {
        window.setWindowIcon(QIcon(png(icon)));
    } else if (step == QLatin1String("menu")) {
        window.menuBar()->addMenu(QStringLiteral("&File"));
    } else if (step == QLatin1String("png-menu")) {
        QApplication::setStyle(new PngStyle);
        window.menuBar()->addMenu(QStringLiteral("&File"));
    } else if (step == QLatin1String("font")) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(13);
        window.setFont(font);
        layOut();
    } else if (step == QLatin1String("default-font")) {
        layOut();
    } else if (step != QLatin1String("none")) {
        std::fprintf(stderr, "start-steps: no step '%s'\n", argv[1]);
        return 2;
    }
    std::printf("%.0f\n", threadMicroseconds() - before);
    return 0;
}
