// What the view paints in its own way, to spare work at every poll, against what Qt's style and
// widgets paint: the same pixels. And a refresh that passes over unchanged controls still puts
// back what changed behind its back.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "ui/mainview.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <array>
#include <functional>
#include <memory>

using namespace rn;

namespace {

struct Rig {
    Rig()
    {
        core = std::make_unique<FrmMain>(comm, boxes, dir.path().toStdString());
        view = std::make_unique<MainView>(*core);
    }
    template <typename T = QWidget> T *get(const char *name) const
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    test::FakeComm comm;
    test::FakeBoxes boxes;
    std::unique_ptr<FrmMain> core;
    std::unique_ptr<MainView> view;
};

// The container with everything in it, painted into an image as a backing store is.
QImage paint(QWidget *container)
{
    QImage image(container->size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    container->render(&image);
    return image;
}

} // namespace

class TestPaint : public QObject {
    Q_OBJECT

private slots:
    // The value boxes draw their panel from a stored picture over their container's colour;
    // the style drawing it over the container must give the same image, in every state the
    // panel has, and each time again once the picture is stored.
    void valueBoxesAsTheStylePaintsThem()
    {
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        QWidget *show = rig.get("PictureShow");
        Controls &ui = rig.core->w.ui;
        auto *box = rig.get<QLineEdit>("txtValue(0)");

        const auto steps = std::to_array<std::function<void()>>({
            [] {},
            [&] {
                ui.txtValue[0].text = "-12.34";
                ui.txtValue[1] = { "99.99", kRed };
            },
            [&] { box->setFocus(); },
            [&] { rig.get("txtTimerSet")->setFocus(); },
            [&] { ui.txtValue[1].foreColor = kBlack; },
        });
        for (std::size_t step = 0; step < steps.size(); ++step) {
            steps[step]();
            rig.core->changed();
            QTRY_COMPARE(box->hasFocus(), step == 2);
            const QImage ours = paint(show);
            QCOMPARE(paint(show), ours);

            // The same widgets as Qt paints them: the application's style, the container's
            // background beneath.
            QStyle *own = box->style();
            for (const char *name : { "txtValue(0)", "txtValue(1)" }) {
                rig.get(name)->setStyle(QApplication::style());
                rig.get(name)->setAttribute(Qt::WA_OpaquePaintEvent, false);
            }
            const QImage qts = paint(show);
            for (const char *name : { "txtValue(0)", "txtValue(1)" }) {
                rig.get(name)->setStyle(own);
                rig.get(name)->setAttribute(Qt::WA_OpaquePaintEvent, true);
            }
            QVERIFY2(ours == qts, qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // The lamps that hide all beneath them are left to paint alone; the one with a transparent
    // corner is not.
    void lampsOnTopAsQtPaintsThem_data()
    {
        QTest::addColumn<int>("lamp");
        QTest::newRow("green") << int(Lamp::Connected);
        QTest::newRow("yellow") << int(Lamp::Yellow);
        QTest::newRow("red") << int(Lamp::NotConnected);
    }
    void lampsOnTopAsQtPaintsThem()
    {
        QFETCH(int, lamp);
        Rig rig;
        rig.core->w.ui.lamp.show(Lamp(lamp));
        rig.core->changed();
        QWidget *lamps = rig.get("Picture2");
        const QImage ours = paint(lamps);
        const auto images = lamps->findChildren<QLabel *>();
        for (QLabel *image : images)
            image->setAttribute(Qt::WA_OpaquePaintEvent, false);
        QCOMPARE(ours, paint(lamps));
    }

    // The dump is replaced in its document rather than set anew: it must be left as
    // setPlainText leaves it, and look the same.
    void dumpAsSetPlainTextLeavesIt()
    {
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        auto *state = rig.get<QPlainTextEdit>("txtState");
        Controls &ui = rig.core->w.ui;
        for (const char *text : { " 01 03 04 09 C4 17 70 B6 46", "", "AB\nCD", " 01 03" }) {
            ui.txtState.text = text;
            rig.core->changed();
            QCOMPARE(state->toPlainText(), QString::fromLatin1(text));
            QCOMPARE(state->textCursor().position(), 0);
            QVERIFY(!state->textCursor().hasSelection());
            QVERIFY(!state->document()->isUndoAvailable());
            QVERIFY(!state->document()->isModified());
            QCOMPARE(state->blockCount(), QString::fromLatin1(text).count('\n') + 1);
            const QImage ours = paint(state);
            state->setPlainText(QString::fromLatin1(text));
            QCOMPARE(paint(state), ours);
        }
        // Typing goes where setPlainText would have left the cursor.
        state->setFocus();
        QTRY_VERIFY(state->hasFocus());
        QTest::keyClicks(state, "x");
        QCOMPARE(ui.txtState.text, std::string("x 01 03"));
    }

    // The texts a poll rewrites are laid out without shaping: with every hex digit, reading and
    // count they show, and a typed letter or two, the window must look as with shaped text.
    void polledTextsAsShapedTextPaintsThem()
    {
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        Controls &ui = rig.core->w.ui;
        ui.txtValue[0].text = "-12.34";
        ui.txtValue[1] = { "100.00", kRed };
        ui.txtCommand.text = "01 03 00 00 00 02 C4 0B";
        ui.txtState.text = " 01 23 45 67 89 AB CD EF\n 0A 1B 2C 3D 4E 5F 6F 7E\nx 温度 AV ffi";
        ui.lblCounter.caption = "1234567890";
        ui.lblErrCounter.caption = "98765";
        rig.core->changed();

        const char *polled[] = { "txtValue(0)", "txtValue(1)", "txtCommand", "txtState",
            "lblErrCounter", "lblCounter" };
        for (const char *name : polled)
            QVERIFY2(rig.get(name)->font().styleStrategy() & QFont::PreferNoShaping, name);
        const QImage ours = paint(rig.view.get());
        for (const char *name : polled) {
            QWidget *w = rig.get(name);
            QFont font = w->font();
            font.setStyleStrategy(
                QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
            w->setFont(font);
        }
        QCOMPARE(paint(rig.view.get()), ours);
    }

    // A control the view skips while its model stays the same must not keep a text it did not
    // give it.
    void changesBehindTheViewsBackAreUndone()
    {
        Rig rig;
        Controls &ui = rig.core->w.ui;
        ui.txtValue[0].text = "25.00";
        ui.txtState.text = " 01 03";
        ui.combo2.text = "4800";
        rig.core->changed();

        rig.get<QLineEdit>("txtValue(0)")->setText("x");
        rig.get<QPlainTextEdit>("txtState")->setPlainText("y");
        rig.get<QLineEdit>("txtCommand")->setText("z");
        rig.get<QComboBox>("Combo2")->lineEdit()->setText("1");
        QVERIFY(ui.txtState.text == "y"); // typed into: the model follows
        ui.txtState.text = " 01 03";
        rig.core->changed();
        QCOMPARE(rig.get<QLineEdit>("txtValue(0)")->text(), QString("25.00"));
        QCOMPARE(rig.get<QPlainTextEdit>("txtState")->toPlainText(), QString(" 01 03"));
        QCOMPARE(rig.get<QLineEdit>("txtCommand")->text(), QString());
        QCOMPARE(rig.get<QComboBox>("Combo2")->currentText(), QString("4800"));
    }
};

QTEST_MAIN(TestPaint)
#include "ui_paint.moc"
