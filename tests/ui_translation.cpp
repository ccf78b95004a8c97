// A translation is a .ts file and no code change: one made here with lrelease changes the texts
// it translates, in the layout, in a message box and in the footer, and no other.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "ui/mainview.h"
#include "ui/translation.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace rn;

namespace {

// Compares a button, the last message box and the end of the footer, first without a translation
// and then with a German one. For the second case this source is written to a .ts file, compiled
// by lrelease and installed before a Rig is made, because the Rig constructor already brings about
// the texts that are compared. The text of cmdOneM has no entry here, so that button must keep its
// source text.
constexpr const char *kTs = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Window</name>
    <message><source>单次</source><translation>Einmal</translation></message>
    <message><source>你输入的值有误!</source><translation>Falscher Wert!</translation></message>
    <message><source>已打开</source><translation>offen</translation></message>
</context>
</TS>
)";

struct Rig {
    Rig()
    {
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        if (f.open(QIODevice::WriteOnly))
            f.write("4,9600\r\n");
        // Closing flushes the line to disk before load() runs on this folder.
        f.close();
        core = std::make_unique<FrmMain>(comm, boxes, dir.path().toStdString());
        view = std::make_unique<MainView>(*core);
        core->load();
        // "x" is not a number, so the click raises the wrong-value box that boxes.last() returns
        // later.
        core->w.ui.txtsetValue[0].text = "x";
        core->cmdSetClick(0);
    }
    QString button(const char *name) const
    {
        return view->findChild<QPushButton *>(QLatin1String(name))->text();
    }
    QString footer() const { return view->findChild<QLabel *>(QStringLiteral("Label4"))->text(); }

    // Destruction runs in reverse: view goes before the core it was built on, and core before
    // boxes, comm and the folder.
    QTemporaryDir dir;
    test::FakeComm comm;
    test::FakeBoxes boxes;
    std::unique_ptr<FrmMain> core;
    std::unique_ptr<MainView> view;
};

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    void withoutATranslationEveryTextIsItsOwn()
    {
        QTranslator translator;
        // The only folder searched is empty, so the call must report that nothing was installed.
        QVERIFY(!installTranslation(translator, QLocale(QLocale::German), { m_empty.path() }));
        Rig rig;
        QCOMPARE(rig.button("comDoOnce"), QStringLiteral("单次"));
        QCOMPARE(QString::fromStdString(rig.boxes.last()), QStringLiteral("你输入的值有误!"));
        QVERIFY2(rig.footer().endsWith(QStringLiteral(" 已打开")), qPrintable(rig.footer()));
    }

    void aTranslationChangesTheTextsItHas()
    {
        QTemporaryDir dir;
        QFile ts(dir.filePath(QStringLiteral("rn6402k-tool_de.ts")));
        QVERIFY(ts.open(QIODevice::WriteOnly));
        ts.write(kTs);
        ts.close();
        QProcess lrelease;
        lrelease.start(QStringLiteral(RN_LRELEASE),
            { ts.fileName(), QStringLiteral("-qm"),
                dir.filePath(QStringLiteral("rn6402k-tool_de.qm")) });
        // False as well when lrelease cannot be started, so the exit code is read only after a run
        // that ended within 20 seconds.
        QVERIFY(lrelease.waitForFinished(20000));
        QCOMPARE(lrelease.exitCode(), 0);

        QTranslator translator;
        // The empty folder stands first, so the search has to go on to the second one.
        QVERIFY(installTranslation(
            translator, QLocale(QLocale::German), { m_empty.path(), dir.path() }));
        Rig rig;
        QCOMPARE(rig.button("comDoOnce"), QStringLiteral("Einmal"));
        QCOMPARE(rig.button("cmdOneM"), QStringLiteral("循环")); // not in the translation
        QCOMPARE(QString::fromStdString(rig.boxes.last()), QStringLiteral("Falscher Wert!"));
        QVERIFY2(rig.footer().endsWith(QStringLiteral(" offen")), qPrintable(rig.footer()));
        QCoreApplication::removeTranslator(&translator);
    }

private:
    QTemporaryDir m_empty;
};

QTEST_MAIN(TestTranslation)
#include "ui_translation.moc"
