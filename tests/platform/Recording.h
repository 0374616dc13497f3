#pragma once
// What a sound server's default sink played, recorded back from its monitor with parec, and the
// loud stretches in it. For tests run through with-pulse.sh, whose default sink is a null sink.
#include "platform/Ansi.h"
#include "reminder/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace recording {

// A player's failure as the logs say it: "cannot open the sound 'FILE': WHY".
inline QString failureOf(const vigla::Error& e)
{
    return QString::fromLocal8Bit(e.what());
}

// What the failure of kind failure for the file would say.
inline QString failureOf(vigla::Failure failure, const QString& file)
{
    return failureOf(vigla::Error(failure, { .path = QFile::encodeName(file).toStdString() }));
}

constexpr int Rate = 44100;
constexpr int Audible = 328; // -40 dBFS
constexpr int PartGapWindows = 10; // 100 ms of quiet separates two sounds

// Runs a short command; *ok tells whether it ended well.
inline QString run(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The playback streams a server has (the default one for an empty name); "(pactl failed)" when
// it does not answer.
inline QString streamsOn(const QString& server = {})
{
    bool ok = false;
    QStringList args;
    if (!server.isEmpty())
        args << QStringLiteral("--server=%1").arg(server);
    args << QStringLiteral("list") << QStringLiteral("short") << QStringLiteral("sink-inputs");
    const QString out = run(QStringLiteral("pactl"), args, &ok);
    return ok ? out : QStringLiteral("(pactl failed)");
}

// The server has a stream playing; false too when it cannot be asked.
inline bool hasStream(const QString& server = {})
{
    bool ok = false;
    QStringList args;
    if (!server.isEmpty())
        args << QStringLiteral("--server=%1").arg(server);
    args << QStringLiteral("list") << QStringLiteral("short") << QStringLiteral("sink-inputs");
    return !run(QStringLiteral("pactl"), args, &ok).isEmpty() && ok;
}

// Plays the player's file and waits until the sound has reached the server (empty: it plays, or
// has already been heard) or the player has refused it: then its failure, as failureOf() says it,
// and its kind in *kind.
template <typename Player>
QString startError(Player& player, const QString& server = {}, vigla::Failure* kind = nullptr)
{
    std::optional<vigla::DeviceError> failure;
    player.setFailureReport([&failure](const vigla::DeviceError& e) { failure = e; });
    player.play();
    const bool settled = QTest::qWaitFor([&] { return failure || !player.isPlaying() || hasStream(server); }, 30000);
    player.setFailureReport({});
    if (failure && kind)
        *kind = failure->failure();
    if (failure)
        return failureOf(*failure);
    return settled ? QString() : QStringLiteral("neither played nor refused within 30 s");
}

// A stretch of 10 ms windows [begin, end).
struct Part
{
    int begin;
    int end;
    double seconds() const { return (end - begin) / 100.0; }
};

inline QString describe(const std::vector<Part>& parts)
{
    QStringList list;
    for (const Part& p : parts)
        list << QStringLiteral("%1-%2 s").arg(p.begin / 100.0, 0, 'f', 2).arg(p.end / 100.0, 0, 'f', 2);
    return QStringLiteral("%1 part(s): %2").arg(parts.size()).arg(list.join(QStringLiteral(", ")));
}

// Peak of each 10 ms window of a mono signal.
inline std::vector<int> windowPeaks(const std::vector<qint16>& samples, int rate)
{
    const std::size_t window = std::size_t(rate / 100);
    std::vector<int> peaks;
    for (std::size_t i = 0; i < samples.size(); i += window) {
        int peak = 0;
        for (std::size_t j = i; j < std::min(samples.size(), i + window); ++j)
            peak = std::max(peak, std::abs(int(samples[j])));
        peaks.push_back(peak);
    }
    return peaks;
}

// Runs of windows above threshold; runs closer than gapWindows are one part.
inline std::vector<Part> partsAbove(const std::vector<int>& peaks, int threshold, int gapWindows)
{
    std::vector<Part> parts;
    for (int w = 0; w < int(peaks.size()); ++w) {
        if (peaks[std::size_t(w)] <= threshold)
            continue;
        if (!parts.empty() && w - parts.back().end < gapWindows)
            parts.back().end = w + 1;
        else
            parts.push_back({ w, w + 1 });
    }
    return parts;
}

inline std::vector<Part> audibleParts(const std::vector<int>& peaks)
{
    return partsAbove(peaks, Audible, PartGapWindows);
}

// parec on the default sink's monitor, as 16-bit mono.
class Recorder
{
public:
    explicit Recorder(QString path)
        : path_(std::move(path))
    {
    }
    ~Recorder()
    {
        if (parec_.state() != QProcess::NotRunning) {
            parec_.kill();
            parec_.waitForFinished(10000);
        }
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Returns once the monitor delivers data: a null sink may sit out its first two seconds.
    // Empty, or why it does not record.
    QString start()
    {
        bool ok = false;
        const QString sink = run(QStringLiteral("pactl"), { QStringLiteral("get-default-sink") }, &ok);
        if (!ok || sink.isEmpty())
            return QStringLiteral("no default sink (is there an audio server? run through with-pulse.sh)");
        parec_.setStandardOutputFile(path_);
        parec_.start(QStringLiteral("parec"),
            { QStringLiteral("--latency-msec=10"), QStringLiteral("--device=%1.monitor").arg(sink),
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(Rate), QStringLiteral("--channels=1"),
                QStringLiteral("--raw") });
        if (!parec_.waitForStarted(10000))
            return QStringLiteral("parec did not start: ") + parec_.errorString();
        if (!QTest::qWaitFor([this] { return bytes() >= Rate / 5; }, 20000))
            return QStringLiteral("parec records nothing: ") + QString::fromLocal8Bit(parec_.readAllStandardError());
        return {};
    }

    // Lets another quarter second through, so that all that was played is in, then stops; false
    // when nothing more came.
    bool stop()
    {
        const qint64 mark = bytes();
        const bool more = QTest::qWaitFor([&] { return bytes() >= mark + Rate / 2; }, 20000);
        parec_.terminate();
        if (!parec_.waitForFinished(10000))
            parec_.kill();
        return more;
    }

    qint64 bytes() const { return QFileInfo(path_).size(); }

    std::vector<qint16> samples() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray raw = file.readAll();
        std::vector<qint16> out(std::size_t(raw.size() / 2));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = qint16(quint16(quint8(raw[qsizetype(2 * i)])) | quint16(quint8(raw[qsizetype(2 * i + 1)]) << 8));
        return out;
    }

    std::vector<int> peaks() const { return windowPeaks(samples(), Rate); }

private:
    QString path_;
    QProcess parec_;
};

} // namespace recording
