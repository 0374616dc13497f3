#pragma once
// The signals that ask a desktop program to end (SIGTERM from the session or `kill`, SIGHUP from a
// closed terminal, SIGINT from Ctrl+C), turned into an ordinary event on the window's thread, so
// that the program ends as by its own Esci. A signal handler may do next to nothing: it writes a
// byte to a pipe the event loop watches.
#include "reminder/UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace vigla {

class EndSignals final : public QObject
{
    Q_OBJECT

public:
    // One at a time: the handlers write to this object's pipe.
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

signals:
    void received();

private:
    UniqueFd read_;
    UniqueFd write_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vigla
