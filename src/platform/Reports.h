#pragma once
// The standard error report: a modal box captioned with the application's title.
#include <QObject>
#include <QString>
#include <QStringList>

namespace vigla {

class Reports : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setTitle(const QString& title) { title_ = title; }

    // The box, now: the message with a full stop.
    void show(const QString& message) const;
    // The same, after the running handler has returned; reports queued together come one after the other.
    void later(const QString& message);

    // The caption and text of a report, as the box shows them.
    QString caption() const;
    static QString text(const QString& message);

private:
    QString title_;
    QStringList pending_;
    bool reporting_ = false;
};

} // namespace vigla
