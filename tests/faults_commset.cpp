// comm.set damaged, refused or cut off: start-up must still bring the window up, a save that
// cannot be made must say so and leave the file alone, and a save killed half-way must leave
// either the old file or the new one, whole.
//
// The binary also runs as its own helper process: --save-loop FOLDER saves comm.set there,
// alternating two settings, until it is killed.
#include "liverig.h"
#include "pty.h"
#include "settings/commset.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rn;
using rn::test::LiveRig;
using rn::test::Pty;
using rn::test::qs;

namespace {

int saveLoop(const char *folder)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string path = commSetPath(folder);
    std::printf("saving\n");
    std::fflush(stdout);
    for (;;) {
        writeCommSet(path, { 4, 9600 });
        writeCommSet(path, { 12, 19200 });
    }
}

QByteArray noise(int size)
{
    std::mt19937 rng(5);
    QByteArray out(size, '\0');
    for (auto &c : out)
        c = char(rng() & 0xFF);
    return out;
}

// The file as one read finds it, quickly enough to watch it while another process saves.
QByteArray contentOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    char buffer[256];
    QByteArray out;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// Every port the tests may store leads to the line.
void pointAllAt(const Pty &line)
{
    for (int port : { 1, 2, 4, 12 })
        LiveRig::pointAt(port, line.slavePath());
}

} // namespace

class FaultsCommSet : public QObject {
    Q_OBJECT

private slots:
    void startupSurvivesTheFile_data();
    void startupSurvivesTheFile();
    void saveRefused_data();
    void saveRefused();
    void saveKilledHalfWay();
};

void FaultsCommSet::startupSurvivesTheFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("port"); // "open", "closed", or "" where either will do

    QTest::newRow("missing") << false << QByteArray() << "closed";
    QTest::newRow("empty") << true << QByteArray() << "closed";
    QTest::newRow("port only") << true << QByteArray("4") << "";
    QTest::newRow("cut before the line end") << true << QByteArray("4,9600") << "open";
    QTest::newRow("cut in the rate") << true << QByteArray("4,96") << "";
    QTest::newRow("binary garbage") << true << noise(4096) << "closed";
    QTest::newRow("text garbage") << true << QByteArray("abc,def\r\n") << "closed";
    QTest::newRow("endless number") << true << QByteArray(100000, '9') << "closed";
    QTest::newRow("port out of range") << true << QByteArray("99999,9600\r\n") << "closed";
}

void FaultsCommSet::startupSurvivesTheFile()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, port);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig rig;
    if (present)
        QVERIFY(rig.writeCommSet(content));
    rig.core.load();

    QCOMPARE(qs(rig.ui().txtStationID.text), "1");
    QVERIFY(!rig.ui().label4.caption.empty());
    if (port == "open") {
        QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
        QVERIFY(rig.st().portReady);
    } else if (port == "closed") {
        QVERIFY(!rig.comm.portOpen());
        QVERIFY(!rig.st().portReady);
        QCOMPARE(rig.ui().combo1.listIndex, -1);
        QVERIFY(rig.boxes.shown.empty());
    }
    QVERIFY(rig.boxes.shown.size() <= 1);
    QCOMPARE(rig.readCommSet(), content); // start-up only reads

    // The operator can put it right, and the next start-up takes it up.
    rig.core.chooseCombo1(3);
    rig.core.chooseCombo2(1);
    rig.core.cmdComClick();
    QCOMPARE(qs(rig.boxes.last()), QStringLiteral("串口设置保存成功"));
    QCOMPARE(rig.readCommSet(), QByteArray("4,9600\r\n"));
    QCOMPARE(rig.strayFiles(), QStringList());

    rig.comm.setPortOpen(false);
    LiveRig again(rig.appDir);
    again.core.load();
    QVERIFY2(again.comm.portOpen(), again.ui().label4.caption.c_str());
    QCOMPARE(qs(again.ui().combo1.text), "COM4");
    QCOMPARE(again.ui().combo2.listIndex, 1);
    QVERIFY(again.boxes.shown.empty());
}

void FaultsCommSet::saveRefused_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");

    QTest::newRow("read-only file") << "file"
                                    << "只读";
    QTest::newRow("folder not writable") << "folder"
                                         << "无法写入文件夹";
    QTest::newRow("comm.set is a folder") << "directory"
                                          << "不是普通文件";
}

void FaultsCommSet::saveRefused()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig rig;
    const QByteArray stored("4,9600\r\n");
    const QByteArray path = rig.commSetPath().toLocal8Bit();
    const QByteArray folder = rig.appDir.toLocal8Bit();
    if (obstacle == "directory") {
        QVERIFY(QDir().mkdir(rig.commSetPath()));
    } else {
        QVERIFY(rig.writeCommSet(stored));
        QVERIFY(::chmod(obstacle == "file" ? path.constData() : folder.constData(),
                    obstacle == "file" ? 0444 : 0555)
            == 0);
    }
    struct Restore {
        QByteArray folder, path;
        ~Restore()
        {
            ::chmod(folder.constData(), 0700);
            ::chmod(path.constData(), 0600);
        }
    } restore { folder, path };

    // Start-up reads what it can.
    rig.core.load();
    if (obstacle == "directory") {
        QVERIFY(!rig.comm.portOpen());
        rig.core.chooseCombo1(3);
    }
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());

    rig.core.chooseCombo2(3);
    rig.core.cmdComClick();
    QVERIFY(!rig.boxes.shown.empty());
    const auto &box = rig.boxes.shown.back();
    QVERIFY2(qs(box.text).contains(message), box.text.c_str());
    QCOMPARE(qs(box.title), QStringLiteral("系统信息"));
    QVERIFY(box.icon == MsgIcon::Exclamation);
    // The port is reopened all the same; only the file is left as it was.
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    if (obstacle == "directory")
        QVERIFY(QFileInfo(rig.commSetPath()).isDir());
    else
        QCOMPARE(rig.readCommSet(), stored);
    QCOMPARE(rig.strayFiles(), QStringList());
}

void FaultsCommSet::saveKilledHalfWay()
{
    const QByteArray old("1,4800\r\n");
    const QList<QByteArray> whole { old, "4,9600\r\n", "12,19200\r\n" };
    LiveRig rig;
    QVERIFY(rig.writeCommSet(old));
    const QByteArray path = rig.commSetPath().toLocal8Bit();

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    qsizetype mostStray = 0;
    for (int round = 0; round < 40; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), { "--save-loop", rig.appDir });
        QVERIFY(saver.waitForStarted());
        QVERIFY(saver.waitForReadyRead(10000));
        QCOMPARE(saver.readLine(), QByteArray("saving\n"));
        // Until the kill, whoever reads the file finds it whole too.
        const QDeadlineTimer killAt(std::chrono::microseconds(delayUs(rng)));
        while (!killAt.hasExpired()) {
            const QByteArray seen = contentOf(path);
            QVERIFY2(whole.contains(seen),
                qPrintable(QStringLiteral("a reader found \"%1\"").arg(seen.toHex(' '))));
        }
        saver.kill();
        QVERIFY(saver.waitForFinished());
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

        const QByteArray content = rig.readCommSet();
        QVERIFY2(whole.contains(content),
            qPrintable(QStringLiteral("round %1 left \"%2\"").arg(round).arg(content.toHex(' '))));
        mostStray = std::max(mostStray, rig.strayFiles().size());
    }
    qInfo("files left beside comm.set by the killed saves, most at one time: %lld",
        static_cast<long long>(mostStray));

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig again(rig.appDir);
    again.core.load();
    QVERIFY2(again.comm.portOpen(), again.ui().label4.caption.c_str());
    QVERIFY(again.boxes.shown.empty());

    // A save that completes leaves nothing of the killed ones behind.
    again.core.cmdComClick();
    QCOMPARE(qs(again.boxes.last()), QStringLiteral("串口设置保存成功"));
    QVERIFY(whole.contains(again.readCommSet()));
    QVERIFY2(again.strayFiles().isEmpty(), qPrintable(again.strayFiles().join(' ')));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--save-loop")
        return saveLoop(argv[2]);
    QCoreApplication app(argc, argv);
    FaultsCommSet test;
    return QTest::qExec(&test, argc, argv);
}

#include "faults_commset.moc"
