#pragma once
// The program's failures as the user reads them, in Italian.
#include "reminder/Error.h"

#include <QString>
#include <exception>

namespace vigla {

QString messageOf(const Error& e);
// A failure that is not the program's own (out of memory, a library's): its own words.
QString messageOf(const std::exception& e);
// The system's reason for errno, in Italian where the program knows the words.
QString systemErrorText(int err);

// The desktop notice's text when a reminder fires: the message and, when it fires more than a
// minute after its moment (the machine slept, the program was not running), by how much.
QString reminderNotice(const QString& message, double secondsLate);

// A program's command line longer than the room it has (max characters): it is not started.
QString commandLineTooLong(qsizetype max);

// The words the platform's services show, handed to them from here: the file dialog's title and
// the desktop notice's action.
QString openDialogTitle();
QString noticeAction();

// Runs a handler so that no failure crosses the event loop: one that fails is worded and handed to
// report.
template <typename Handler, typename Report> void guarded(const Handler& handler, const Report& report) noexcept
{
    try {
        handler();
    } catch (const Error& e) {
        report(messageOf(e));
    } catch (const std::exception& e) {
        report(messageOf(e));
    } catch (...) {
        report(QStringLiteral("Errore imprevisto"));
    }
}

} // namespace vigla
