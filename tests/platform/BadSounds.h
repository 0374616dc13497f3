#pragma once
// Files the player must refuse, each with the kind of failure it must report, made in a folder of
// the test's. Every one is found before any audio device is looked for.
#include "reminder/Error.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <sndfile.h>
#include <vector>

namespace badsounds {

struct BadSound
{
    QString name;
    QString path; // empty for no file name at all
    vigla::Failure failure;
};

inline QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A RIFF wave whose format chunk names the given encoding, over a little data.
inline QByteArray waveWithEncoding(quint16 tag, quint16 bits, const QByteArray& extra)
{
    const auto le16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto le32 = [&](QByteArray& b, quint32 v) {
        le16(b, quint16(v & 0xffff));
        le16(b, quint16(v >> 16));
    };
    QByteArray fmt;
    le16(fmt, tag);
    le16(fmt, 1);
    le32(fmt, 8000);
    le32(fmt, 16000);
    le16(fmt, 2);
    le16(fmt, bits);
    fmt += extra;
    const QByteArray data(16000, '\x11');
    QByteArray body("WAVE");
    body += "fmt ";
    le32(body, quint32(fmt.size()));
    body += fmt;
    body += "data";
    le32(body, quint32(data.size()));
    body += data;
    QByteArray riff("RIFF");
    le32(riff, quint32(body.size()));
    return riff + body;
}

// The bad files, made in dir; ding is a good wave, whose header is cut short.
inline std::vector<BadSound> badSounds(const QString& dir, const QString& ding)
{
    QFile good(ding);
    if (!good.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(ding));
    const QByteArray dingBytes = good.readAll();
    const auto in = [&](const char* name) { return dir + u'/' + QString::fromUtf8(name); };
    using vigla::Failure;
    const Failure notAWave = Failure::SoundNotRecognised;

    const QString noFrames = in("senza-campioni.wav");
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* empty = sf_open(QFile::encodeName(noFrames).constData(), SFM_WRITE, &info);
    if (!empty || sf_close(empty) != 0)
        qFatal("cannot write %s", qPrintable(noFrames));
    const QString folder = in("cartella.wav");
    if (!QDir().mkpath(folder))
        qFatal("cannot make %s", qPrintable(folder));

    return {
        { QStringLiteral("no file name"), {}, Failure::SoundNotNamed },
        { QStringLiteral("missing"), in("manca.wav"), Failure::SoundMissing },
        { QStringLiteral("empty"), writeFile(in("vuoto.wav"), {}), notAWave },
        // The ding's header is 44 bytes: cut after the format chunk's size, then inside the format.
        { QStringLiteral("header cut before the format"), writeFile(in("troncato.wav"), dingBytes.left(20)), notAWave },
        { QStringLiteral("header cut inside the format"), writeFile(in("troncato-nel-formato.wav"), dingBytes.left(30)),
            notAWave },
        { QStringLiteral("text named .wav"), writeFile(in("testo.wav"), "Ricordati di chiamare Anna.\n"), notAWave },
        { QStringLiteral("settings named .wav"), writeFile(in("impostazioni.wav"), "[VIGLA]\r\nOra=09.30\r\n"),
            notAWave },
        { QStringLiteral("unknown encoding"),
            writeFile(in("codifica-ignota.wav"), waveWithEncoding(0x1234, 16, QByteArray(2, '\0'))), notAWave },
        // MPEG layer 3 by its format chunk (with the fields that encoding adds), over bytes that are none.
        { QStringLiteral("MPEG in a wave"),
            writeFile(
                in("mp3-falso.wav"), waveWithEncoding(0x0055, 0, QByteArray::fromHex("0c00010002000000a10101007105"))),
            notAWave },
        { QStringLiteral("wave with no frames"), noFrames, Failure::SoundEmpty },
        { QStringLiteral("folder"), folder, Failure::SoundNotAFile },
    };
}

} // namespace badsounds
