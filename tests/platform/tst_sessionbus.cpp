// Whether the session bus answers: the address's socket as D-Bus writes it, and the opening of a
// connection against a bus that answers, one that accepts and never answers, and none at all.
#include "platform/SessionBus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using vigla::SessionBusCheck;

namespace {

// A listening socket at path; when answering, a thread accepts one connection and says REJECTED
// as a bus does to a method it does not take.
class FakeBus
{
public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once; check ok() first, as a failed bind or listen is only recorded there.
    FakeBus(const QString& path, bool answering)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
        if (ok_ && answering)
            thread_ = std::thread([fd = fd_] {
                // One client is served, then the thread ends. The descriptor is captured by value,
                // so the thread does not touch the object.
                const int client = ::accept(fd, nullptr, nullptr);
                char buffer[128];
                // Waits for the client to speak first. The 19 bytes are the whole line with its CR
                // and LF, and MSG_NOSIGNAL keeps a client that has already gone from raising
                // SIGPIPE in the test.
                if (client >= 0 && ::recv(client, buffer, sizeof buffer, 0) > 0)
                    (void)!::send(client, "REJECTED EXTERNAL\r\n", 19, MSG_NOSIGNAL);
                if (client >= 0)
                    ::close(client);
            });
    }
    ~FakeBus()
    {
        // Joined before the socket is closed, as the thread may still be in accept() on it. An
        // answering bus therefore needs a client to connect, or this waits on.
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

} // namespace

class TstSessionBus : public QObject
{
    Q_OBJECT

private slots:
    void socketOfAddress_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("socket");
        QTest::newRow("path") << QByteArray("unix:path=/run/user/1000/bus") << QByteArray("/run/user/1000/bus");
        QTest::newRow("path after a guid") << QByteArray("unix:guid=0123abcd,path=/tmp/b") << QByteArray("/tmp/b");
        // The %20 and %2c escapes are decoded after the address is split, so the decoded comma
        // stays part of the path.
        QTest::newRow("escaped") << QByteArray("unix:path=/tmp/a%20b%2cc") << QByteArray("/tmp/a b,c");
        // An abstract socket's name starts with a NUL byte, hence the explicit length: 1 for the
        // NUL and 13 for the text.
        QTest::newRow("abstract") << QByteArray("unix:abstract=/tmp/dbus-XYZ,guid=1")
                                  << QByteArray("\0/tmp/dbus-XYZ", 14);
        // The tcp entry is passed over, and the second Unix entry does not replace the first.
        QTest::newRow("the first Unix entry")
            << QByteArray("tcp:host=localhost,port=1;unix:path=/tmp/b;unix:path=/c") << QByteArray("/tmp/b");
        QTest::newRow("tcp only") << QByteArray("tcp:host=localhost,port=1") << QByteArray();
        QTest::newRow("a folder to listen in, no socket") << QByteArray("unix:tmpdir=/tmp") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void socketOfAddress()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, socket);
        QCOMPARE(QByteArray::fromStdString(SessionBusCheck::unixSocketOf(address.toStdString())), socket);
    }

    void answersOnlyWhenTheBusSpeaks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
        const QString speaking = dir.filePath(QStringLiteral("speaking"));
        {
            // The scope ends this bus, thread included, before the next checks.
            const FakeBus bus(speaking, true);
            QVERIFY(bus.ok());
            QVERIFY(SessionBusCheck::answers(QFile::encodeName(speaking).toStdString(), soon()));
        }
        // Nothing was ever bound at this path, so the connection itself fails.
        QVERIFY(
            !SessionBusCheck::answers(QFile::encodeName(dir.filePath(QStringLiteral("none"))).toStdString(), soon()));

        // Silent: given up at the deadline, not before and not never.
        const QString silent = dir.filePath(QStringLiteral("silent"));
        // Without an accepting thread the kernel still completes the connection from the listen
        // queue, so the check connects and then waits for a reply that does not come.
        const FakeBus bus(silent, false);
        QVERIFY(bus.ok());
        const auto start = std::chrono::steady_clock::now();
        // The deadline is an absolute time taken from start, so the comparison below measures the
        // same 300 ms.
        QVERIFY(
            !SessionBusCheck::answers(QFile::encodeName(silent).toStdString(), start + std::chrono::milliseconds(300)));
        QVERIFY(std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(300));
    }

    // The process gives such a bus up: whatever connects after settle() fails at once.
    void aSilentBusIsGivenUp()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString silent = dir.filePath(QStringLiteral("silent"));
        const FakeBus bus(silent, false);
        QVERIFY(bus.ok());
        const QByteArray address = "unix:path=" + QFile::encodeName(silent);
        // Set before settle(), which is to find the silent bus through the environment. The
        // variable is not restored, so a slot added after this one would inherit the changed
        // address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        SessionBusCheck check;
        check.settle();
        QVERIFY(!check.answered());
        // settle() must have replaced the address, and the new one must name no Unix socket, so
        // later connections in this process cannot reach the silent bus and hang.
        QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS") != address);
        QVERIFY(SessionBusCheck::unixSocketOf(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString()).empty());
    }
};

QTEST_GUILESS_MAIN(TstSessionBus)
#include "tst_sessionbus.moc"
