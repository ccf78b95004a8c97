// The real window, offscreen: every control of the layout at its place with its defaults, the
// model shown after each change, and the operator's input reaching the model and the handlers.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "model/layout.h"
#include "ui/mainview.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace rn;
namespace L = rn::layout;

namespace {

// Takes the length from the view because a string_view need not end in a null byte. The bytes are
// read as UTF-8, which the Chinese captions in the layout table need.
QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// One window on fake hardware, with comm.set as given (none when empty).
struct Rig {
    // The constructor stops short of load(), so a test that leaves load() out sees the controls as
    // the designer set them, and a test of start-up calls it itself. comm.set has to be on disk
    // before that call.
    explicit Rig(const QByteArray &commSet = {})
    {
        // An empty argument means no comm.set at all, which is a different case from an empty
        // file.
        if (!commSet.isEmpty()) {
            // The QFile lives in this block only, so its destructor has flushed and closed
            // comm.set before the core is built on the folder.
            QFile f(dir.filePath("comm.set"));
            if (f.open(QIODevice::WriteOnly))
                f.write(commSet);
        }
        // The core works on the rig's own fakes, which is why a test can read comm.sent or
        // boxes.shown after driving the window. The view comes second because it is built on the
        // core.
        core = std::make_unique<FrmMain>(comm, boxes, dir.path().toStdString());
        view = std::make_unique<MainView>(*core);
    }

    // Gives null when no descendant has both this object name and type T, so asking for a
    // QLineEdit under the name of a QPlainTextEdit also finds nothing. Many callers use the result
    // unchecked: a wrong name there crashes the test rather than failing it.
    template <typename T = QWidget> T *get(std::string_view name) const
    {
        return view->findChild<T *>(qs(name));
    }

    // Members are destroyed in reverse order: the view goes before the core it was built on, the
    // core before the fakes, and the folder last. Keep this order when adding a member.
    QTemporaryDir dir;
    test::FakeComm comm;
    test::FakeBoxes boxes;
    std::unique_ptr<FrmMain> core;
    std::unique_ptr<MainView> view;
};

// The geometry the layout table asks for, in pixels relative to the control's container. A line is
// given by its two ends and not by a size. QRect counts both corner pixels as inside, so a line
// from (10, 5) to (20, 5) gives a rectangle 11 wide and 1 high; normalized() turns round a line
// whose second end lies left of or above the first.
QRect pxRect(const L::Control &c)
{
    if (c.kind == L::Kind::Line)
        return QRect(QPoint(L::px(c.left), L::px(c.top)), QPoint(L::px(c.x2), L::px(c.y2)))
            .normalized();
    // Width and height are converted on their own, not as the difference of two converted edges,
    // so the position has no influence on the size.
    return QRect(L::px(c.left), L::px(c.top), L::px(c.width), L::px(c.height));
}

// Reads the text the operator sees, whatever the widget class. None of the classes tried derives
// from another one here, so the order of the casts does not matter. A widget of another class
// gives a null QString, which compares equal to an empty one.
QString shownText(QWidget *w)
{
    if (auto *x = qobject_cast<QLabel *>(w))
        return x->text();
    if (auto *x = qobject_cast<QLineEdit *>(w))
        return x->text();
    if (auto *x = qobject_cast<QPlainTextEdit *>(w))
        return x->toPlainText();
    // For an editable combo this is the content of its edit field, so text that matches no entry
    // is reported too.
    if (auto *x = qobject_cast<QComboBox *>(w))
        return x->currentText();
    if (auto *x = qobject_cast<QAbstractButton *>(w))
        return x->text();
    if (auto *x = qobject_cast<QGroupBox *>(w))
        return x->title();
    return {};
}

// The lamp seen in Picture2 is the topmost image at the lamps' place.
QString frontLamp(const Rig &rig)
{
    // childAt takes coordinates relative to Picture2 and skips hidden children, and it works
    // without the window being shown. 360 twips are 24 pixels, so the point is (31, 7), the middle
    // of a lamp 15 or 16 pixels wide that starts at x = 24.
    QWidget *at = rig.get("Picture2")->childAt(L::px(360) + 7, 7);
    // With no child at that point the name is empty, and the caller's comparison fails instead of
    // dereferencing null.
    return at ? at->objectName() : QString();
}

// Each text box's model field, independent of the view's own table.
struct TextField {
    const char *name;
    // A plain function pointer, to which the captureless lambdas below convert. It takes the
    // Controls at the time of the call, so one constant table serves the fresh model of each test.
    TextBox &(*get)(Controls &);
};
// A row's index is what typingReachesTheModel_data hands to its test. A text box added to the
// window is covered by that test once it has a row here.
const TextField kTextFields[] = {
    { "txtStationID", [](Controls &c) -> TextBox & { return c.txtStationID; } },
    { "txtFunID", [](Controls &c) -> TextBox & { return c.txtFunID; } },
    { "txtStartID", [](Controls &c) -> TextBox & { return c.txtStartID; } },
    { "txtDataLength", [](Controls &c) -> TextBox & { return c.txtDataLength; } },
    { "txtValue(0)", [](Controls &c) -> TextBox & { return c.txtValue[0]; } },
    { "txtValue(1)", [](Controls &c) -> TextBox & { return c.txtValue[1]; } },
    { "txtCommand", [](Controls &c) -> TextBox & { return c.txtCommand; } },
    { "txtState", [](Controls &c) -> TextBox & { return c.txtState; } },
    { "txtTimerSet", [](Controls &c) -> TextBox & { return c.txtTimerSet; } },
    { "txtsetValue(0)", [](Controls &c) -> TextBox & { return c.txtsetValue[0]; } },
    { "txtsetValue(1)", [](Controls &c) -> TextBox & { return c.txtsetValue[1]; } },
    { "txtTAdj", [](Controls &c) -> TextBox & { return c.txtTAdj; } },
    { "txtHAdj", [](Controls &c) -> TextBox & { return c.txtHAdj; } },
    { "txtSetID(0)", [](Controls &c) -> TextBox & { return c.txtSetID[0]; } },
    { "txtSetID(1)", [](Controls &c) -> TextBox & { return c.txtSetID[1]; } },
};

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// its namesake, which then runs once per row. The tests build their own Rig, so no model, port or
// file state passes from one row or test to the next.
class TestMainView : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other tests, and a failure here keeps them from running. Several of
    // them measure Chinese text or check its font, and their results would mean nothing without
    // the glyphs.
    void initTestCase()
    {
        QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
            "no font with Chinese glyphs is installed (fonts-wqy-zenhei)");
    }

    void window()
    {
        Rig rig;
        MainView &v = *rig.view;
        QCOMPARE(v.windowTitle(), QString::fromUtf8("RN6402K温湿度传感器工具软件 V17.4.6"));
        QCOMPARE(v.size(), QSize(643, 524));
        const Qt::WindowFlags f = v.windowFlags();
        QVERIFY(f & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(!v.windowIcon().isNull());
        // QIcon may return a pixmap smaller than requested but does not enlarge one, so an exact
        // 32 by 32 result shows that the icon holds an image of at least that size.
        QCOMPARE(v.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
        // Fixed places only: no layout manager on the window or on any container.
        QVERIFY(!v.layout());
        // Controls marked invisible are skipped: no widget is demanded for them, and the lookup
        // below is dereferenced without a check.
        for (const auto &c : L::kControls) {
            if (c.visible)
                QVERIFY2(!v.findChild<QWidget *>(qs(c.name))->layout(), c.name.data());
        }
    }

    void controlAtItsPlace_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < L::kControls.size(); ++i) {
            // The row name goes to Qt Test as a C string, so a name in the layout table must be
            // null-terminated, as a string literal is. The test itself receives the index and
            // looks the control up again.
            if (L::kControls[i].visible)
                QTest::newRow(L::kControls[i].name.data()) << int(i);
        }
    }

    // Before start-up, so every control still holds the designer's default.
    void controlAtItsPlace()
    {
        QFETCH(int, index);
        const L::Control &c = L::kControls[std::size_t(index)];
        Rig rig;
        QWidget *w = rig.get(c.name);
        QVERIFY2(w, "missing");
        // An empty container in the table stands for the window itself, whose object name must
        // then be L::kWindowName.
        const QString container = c.container.empty() ? qs(L::kWindowName) : qs(c.container);
        QCOMPARE(w->parentWidget()->objectName(), container);
        // A line's widget is one pixel larger to the right and below than the rectangle between
        // its ends. For the line from (10, 5) to (20, 5), pxRect gives 11 by 1 and the widget must
        // measure 12 by 2.
        if (c.kind == L::Kind::Line)
            QCOMPARE(w->geometry().adjusted(0, 0, -1, -1), pxRect(c));
        else
            QCOMPARE(w->geometry(), pxRect(c));

        // Picture boxes, images and lines are left out because they have no text to compare.
        if (c.kind != L::Kind::PictureBox && c.kind != L::Kind::Image && c.kind != L::Kind::Line)
            QCOMPARE(shownText(w), qs(c.text));
        // Compared for controls without a tool tip as well, so one that appears where the table
        // has none fails here.
        QCOMPARE(w->toolTip(), qs(c.toolTip));

        // QFontInfo describes the font the system really chose, not the one requested. A
        // substitute without Chinese glyphs is therefore caught even when the widget asks for the
        // right family.
        if (c.font.isSet()) {
            const QFontInfo info(w->font());
            QCOMPARE(info.pointSize(), c.font.points);
            QVERIFY2(
                QFontDatabase::families(QFontDatabase::SimplifiedChinese).contains(info.family()),
                qPrintable(info.family() + " has no Chinese glyphs"));
        }
        // Just the fixed RGB colours are compared; a control with another colour role is not
        // checked here.
        if (c.fore.role == L::ColourRole::Rgb)
            QCOMPARE(
                w->palette().color(QPalette::WindowText), QColor(c.fore.r, c.fore.g, c.fore.b));
        // The kind is tested as well as the class, since a QLabel may also stand for something
        // other than a Label in the table. Such a label must fill its background exactly when the
        // table does not call it transparent.
        if (auto *label = qobject_cast<QLabel *>(w); label && c.kind == L::Kind::Label) {
            QCOMPARE(label->autoFillBackground(), !c.transparent);
            QCOMPARE(bool(label->alignment() & Qt::AlignHCenter), c.align == L::Align::Centre);
        }
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            QCOMPARE(bool(edit->alignment() & Qt::AlignHCenter), c.align == L::Align::Centre);
        // The table's multiLine flag decides the class: a QPlainTextEdit when set, and something
        // else, for which the cast gives null, when not.
        if (c.kind == L::Kind::TextBox)
            QCOMPARE(qobject_cast<QPlainTextEdit *>(w) != nullptr, c.multiLine);
        if (auto *combo = qobject_cast<QComboBox *>(w)) {
            QCOMPARE(combo->count(), int(c.items.size()));
            for (int i = 0; i < combo->count(); ++i)
                QCOMPARE(combo->itemText(i), qs(c.items[std::size_t(i)]));
            // The combo may show a default text while no entry is selected: the text was compared
            // above, and the index must still be -1.
            QVERIFY(combo->isEditable());
            QCOMPARE(combo->currentIndex(), -1);
        }
    }

    // A few places worked out by hand from the designer's twips (15 to the pixel), so a wrong
    // entry in the layout table or a wrong conversion does not pass unseen.
    void placesWrittenOut_data()
    {
        // The expected rectangles do not go through pxRect or the table, so they share no code
        // with the view. They are relative to the control's container, not to the window. For
        // example, 360 twips from the left make 360 / 15 = 24 pixels, the x of imgNotConnected.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("Frame12") << "Frame12" << QRect(400, 400, 241, 89);
        QTest::newRow("cmdCom") << "cmdCom" << QRect(304, 15, 73, 25);
        QTest::newRow("Combo1") << "Combo1" << QRect(48, 16, 73, 20);
        QTest::newRow("txtValue(0)") << "txtValue(0)" << QRect(112, 16, 193, 61);
        QTest::newRow("txtSetID(1)") << "txtSetID(1)" << QRect(120, 32, 29, 18);
        QTest::newRow("imgNotConnected") << "imgNotConnected" << QRect(24, 0, 15, 16);
        QTest::newRow("Label4") << "Label4" << QRect(8, 496, 529, 17);
    }
    void placesWrittenOut()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        Rig rig;
        // The temporary std::string lives until the end of this statement, long enough for the
        // string_view that get() takes of it.
        QWidget *w = rig.get(name.toStdString());
        QVERIFY2(w, "missing");
        QCOMPARE(w->geometry(), place);
    }

    // The texts the table must hold, written out here on their own.
    void fixedTexts()
    {
        Rig rig;
        // The exact number of spaces matters: the line break that rangeHintsWrapInTwoLines checks
        // falls inside this run.
        const QString spaces(48, QLatin1Char(' '));
        QCOMPARE(rig.get<QLabel>("Label2(1)")->text(),
            QString::fromUtf8("值范围为：-500-500") + spaces
                + QString::fromUtf8("即调整范围：-5度到+5度"));
        QCOMPARE(rig.get<QLabel>("Label2(2)")->text(),
            QString::fromUtf8("值范围为：-1000-1000") + spaces
                + QString::fromUtf8("即调整范围：-10%RH到+10%RH"));
        QCOMPARE(rig.get<QLabel>("Label2(7)")->text(), QString::fromUtf8("将地址       改为"));
        // The three lamps lie on one another, so they need the same tool tip for it to stay the
        // same whichever is in front.
        for (const char *lamp : { "imgConnected", "ImgYellow", "imgNotConnected" })
            QCOMPARE(rig.get(lamp)->toolTip(), QString::fromUtf8("数据采集通讯状态指示"));
        QCOMPARE(rig.get("lblErrCounter")->toolTip(), QString::fromUtf8("误码率"));
        QCOMPARE(rig.get("lblCounter")->toolTip(), QString::fromUtf8("测试统计"));
        for (const char *red : { "Label2(1)", "Label2(2)", "Label2(13)", "lblDanWei(0)" })
            QCOMPARE(rig.get(red)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        auto *state = rig.get<QPlainTextEdit>("txtState");
        QCOMPARE(state->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The expected colour is looked up in the running application's menu palette instead of
        // being written as a number, so the check holds under different styles.
        QCOMPARE(rig.get("PictureShow")->palette().color(QPalette::Window),
            QApplication::palette("QMenu").color(QPalette::Window));
    }

    // The wrap inside the run of spaces puts the second sentence on its own line.
    void rangeHintsWrapInTwoLines()
    {
        Rig rig;
        for (const char *name : { "Label2(1)", "Label2(2)" }) {
            auto *label = rig.get<QLabel>(name);
            const int line = QFontMetrics(label->font()).lineSpacing();
            // The height the wrapped text needs at the label's real width. With a line spacing of
            // 15 pixels, 16 to 32 are accepted: more than one line, at most two, with 2 pixels to
            // spare. A third line would need about 45. The last check makes sure that the text is
            // not cut off at the bottom.
            const int needed = label->heightForWidth(label->width());
            QVERIFY2(needed > line && needed <= 2 * line + 2, name);
            QVERIFY2(needed <= label->height(), name);
        }
    }

    void lampsAreDrawnCircles_data()
    {
        // greyCorner tells the two kinds of picture apart: green and yellow have an opaque grey
        // corner, red a transparent one.
        QTest::addColumn<int>("picture");
        QTest::addColumn<QColor>("hue");
        QTest::addColumn<bool>("greyCorner");
        QTest::newRow("green") << int(L::Picture::GreenLamp) << QColor(Qt::green) << true;
        QTest::newRow("yellow") << int(L::Picture::YellowLamp) << QColor(Qt::yellow) << true;
        QTest::newRow("red") << int(L::Picture::RedLamp) << QColor(Qt::red) << false;
    }

    void lampsAreDrawnCircles()
    {
        QFETCH(int, picture);
        QFETCH(QColor, hue);
        QFETCH(bool, greyCorner);
        // lampPicture is static, so the picture is checked pixel by pixel without a window or a
        // model.
        const QImage img = MainView::lampPicture(L::Picture(picture)).toImage();
        QCOMPARE(img.size(), QSize(16, 16));
        const QColor corner = img.pixelColor(0, 0);
        // Grey is recognised by equal red, green and blue values, so its exact shade is left open.
        if (greyCorner) {
            QCOMPARE(corner.alpha(), 255);
            QCOMPARE(corner.red(), corner.green());
            QCOMPARE(corner.green(), corner.blue());
        } else {
            QCOMPARE(corner.alpha(), 0);
        }
        // Body in the lamp's hue, a lighter highlight in the upper left.
        const QColor body = img.pixelColor(9, 10);
        QCOMPARE(body.alpha(), 255);
        // Hue is compared within 12 degrees and lightness not at all, which leaves room for
        // shading. For green, at 120 degrees, a body hue from 108 to 132 passes.
        QVERIFY2(qAbs(body.hslHue() - hue.hslHue()) <= 12, qPrintable(body.name()));
        // The highlight must stand out by more than 40 on the lightness scale of 0 to 255.
        QVERIFY(img.pixelColor(5, 4).lightness() > body.lightness() + 40);
    }

    void afterStartUpWithoutCommSet()
    {
        Rig rig;
        rig.core->load();
        QCOMPARE(frontLamp(rig), QString("imgNotConnected"));
        QCOMPARE(rig.get<QLabel>("lblErrCounter")->text(), QString("0"));
        QCOMPARE(rig.get<QLabel>("lblCounter")->text(), QString("0"));
        QCOMPARE(rig.get<QLineEdit>("txtValue(0)")->text(), QString("0"));
        QCOMPARE(rig.get<QLineEdit>("txtValue(1)")->text(), QString("0"));
        QCOMPARE(rig.get<QLineEdit>("txtCommand")->text(), QString());
        QCOMPARE(rig.get<QPlainTextEdit>("txtState")->toPlainText(), QString());
        QCOMPARE(rig.get<QLineEdit>("txtStationID")->text(), QString("1"));
        QCOMPARE(rig.get<QComboBox>("Combo2")->currentText(), QString("9600"));
        QVERIFY(!rig.view->timer2()->isActive());
        // A missing comm.set is a normal start: the defaults above apply and the operator gets no
        // message box.
        QVERIFY(rig.boxes.shown.empty());
    }

    void startUpSelectsTheStoredEntries()
    {
        Rig rig("2,19200\r\n");
        rig.core->load();
        auto *combo1 = rig.get<QComboBox>("Combo1");
        auto *combo2 = rig.get<QComboBox>("Combo2");
        // Index and text are both checked, because an editable combo can show the right text with
        // no entry selected. Ports count from 1 and entries from 0, so COM2 is entry 1.
        QCOMPARE(combo1->currentIndex(), 1);
        QCOMPARE(combo1->currentText(), QString("COM2"));
        QCOMPARE(combo2->currentIndex(), 3);
        QCOMPARE(combo2->currentText(), QString("19200"));
        // load() does more than select the entries: it also opens the stored port.
        QVERIFY(rig.comm.open);
    }

    void resizingMovesNothing()
    {
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        // Keyed by object name, so widgets that share a name, or have none, leave just one entry.
        // The lookups below use the names of visible controls in the table.
        QHash<QString, QRect> before;
        for (QWidget *w : rig.view->findChildren<QWidget *>())
            before.insert(w->objectName(), w->geometry());
        // One size larger than the design, one smaller, then the design size again, so a shift
        // that appears only on the way back is found too.
        for (QSize size : { QSize(1000, 800), QSize(300, 200), QSize(643, 524) }) {
            rig.view->resize(size);
            // The window system may apply a new size late, so the test waits for it before
            // comparing places.
            QTRY_COMPARE(rig.view->size(), size);
            for (const auto &c : L::kControls) {
                if (c.visible)
                    QCOMPARE(rig.get(c.name)->geometry(), before.value(qs(c.name)));
            }
        }
    }

    void modelChangesShowAfterChanged()
    {
        Rig rig;
        Controls &ui = rig.core->w.ui;
        ui.txtValue[0].text = "25.00";
        // Sets text and colour together; the other value box keeps its own colour, which the
        // checks below confirm.
        ui.txtValue[1] = { "60.00", kRed };
        ui.txtState.text = " 01 03 04";
        ui.lblErrCounter.caption = "3";
        ui.lblCounter.caption = "12";
        ui.label4.caption = "COM4: /dev/ttyS3";
        ui.pictureShowVisible = false;
        ui.combo2.listIndex = 0;
        ui.combo2.text = "4800";
        // The test writes straight into the model, then this one call brings the whole batch to
        // the widgets.
        rig.core->changed();

        QCOMPARE(rig.get<QLineEdit>("txtValue(0)")->text(), QString("25.00"));
        QCOMPARE(rig.get<QLineEdit>("txtValue(1)")->text(), QString("60.00"));
        QCOMPARE(rig.get("txtValue(1)")->palette().color(QPalette::Text), QColor(255, 0, 0));
        QCOMPARE(rig.get("txtValue(0)")->palette().color(QPalette::Text), QColor(0, 0, 0));
        QCOMPARE(rig.get<QPlainTextEdit>("txtState")->toPlainText(), QString(" 01 03 04"));
        QCOMPARE(rig.get<QLabel>("lblErrCounter")->text(), QString("3"));
        QCOMPARE(rig.get<QLabel>("lblCounter")->text(), QString("12"));
        QCOMPARE(rig.get<QLabel>("Label4")->text(), QString("COM4: /dev/ttyS3"));
        // isVisibleTo asks whether the widget would show if the window did. The window is never
        // shown in this test, so isVisible() would be false in either case.
        QVERIFY(!rig.get("PictureShow")->isVisibleTo(rig.view.get()));
        QCOMPARE(rig.get<QComboBox>("Combo2")->currentIndex(), 0);

        // The second round takes two changes back, so a refresh that can hide or colour a control
        // but not undo it fails.
        ui.pictureShowVisible = true;
        ui.txtValue[1].foreColor = kBlack;
        rig.core->changed();
        QVERIFY(rig.get("PictureShow")->isVisibleTo(rig.view.get()));
        QCOMPARE(rig.get("txtValue(1)")->palette().color(QPalette::Text), QColor(0, 0, 0));
    }

    void lampFollowsTheModel()
    {
        Rig rig;
        // Connected comes up twice, the second time after NotConnected, so a lamp that has been in
        // front before must be able to return there.
        const std::pair<Lamp, const char *> steps[]
            = { { Lamp::Yellow, "ImgYellow" }, { Lamp::Connected, "imgConnected" },
                  { Lamp::NotConnected, "imgNotConnected" }, { Lamp::Connected, "imgConnected" } };
        for (auto [lamp, name] : steps) {
            rig.core->w.ui.lamp.show(lamp);
            rig.core->changed();
            QCOMPARE(frontLamp(rig), QString(name));
        }
        // Nothing is ever hidden or moved.
        for (const char *name : { "imgConnected", "ImgYellow", "imgNotConnected" }) {
            QVERIFY(rig.get(name)->isVisibleTo(rig.view.get()));
            QCOMPARE(rig.get(name)->pos(), QPoint(24, 0));
        }
    }

    // An edit that a refresh rewrites keeps its cursor where the operator left it.
    void refreshKeepsTheCursor()
    {
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        auto *edit = rig.get<QLineEdit>("txtTimerSet");
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        // setCursorPosition stops at the end of the text, so the default interval needs at least
        // two characters for the cursor to reach 2.
        edit->setCursorPosition(2);
        rig.core->w.ui.txtTimerSet.text = "10000";
        rig.core->changed();
        QCOMPARE(edit->text(), QString("10000"));
        QCOMPARE(edit->cursorPosition(), 2);
        // The key lands at the kept cursor: "10", then "5", then "000" gives 105000. A cursor
        // thrown to the end would give 100005.
        QTest::keyClicks(edit, "5");
        QCOMPARE(rig.core->w.ui.txtTimerSet.text, std::string("105000"));
    }

    void typingReachesTheModel_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < std::size(kTextFields); ++i)
            QTest::newRow(kTextFields[i].name) << int(i);
    }

    void typingReachesTheModel()
    {
        QFETCH(int, index);
        const TextField &f = kTextFields[index];
        Rig rig;
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        QWidget *w = rig.get(f.name);
        w->setFocus();
        QTRY_VERIFY(w->hasFocus());
        // Ctrl+A selects the default text, so that the typed text replaces it instead of being
        // added to it.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        // The trailing letter shows that the field accepts any text: a numeric validator would
        // swallow the x, and both comparisons would fail.
        QTest::keyClicks(w, "7.5x");
        QCOMPARE(f.get(rig.core->w.ui).text, std::string("7.5x"));
        QCOMPARE(shownText(w), QString("7.5x"));
        // Typing runs no handler.
        QVERIFY2(
            rig.comm.calls.empty(), rig.comm.calls.empty() ? "" : rig.comm.calls.front().c_str());
        QVERIFY(rig.boxes.shown.empty());
    }

    void typingIntoACombo_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::newRow("Combo1") << "Combo1";
        QTest::newRow("Combo2") << "Combo2";
    }

    // The field takes the text, no entry is chosen, and nothing runs, not even on Enter or when
    // the field loses focus.
    void typingIntoACombo()
    {
        QFETCH(QString, combo);
        Rig rig("4,9600\r\n");
        rig.core->load();
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        // load() has already opened the port and left calls behind, so the counts are taken here
        // and compared for equality at the end.
        const int openings = rig.comm.openings;
        const std::size_t calls = rig.comm.calls.size();
        auto *box = rig.view->findChild<QComboBox *>(combo);
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        box->lineEdit()->selectAll();
        // The hard case on purpose: 9600 is the very rate just loaded from comm.set, and still
        // typing it must not count as choosing an entry.
        const QString typed = combo == "Combo1" ? "COM3" : "9600";
        QTest::keyClicks(box, typed);
        // By default an editable QComboBox reacts to Return by selecting the entry that matches
        // the text, so the -1 expected below depends on the view keeping it from doing so.
        QTest::keyClick(box, Qt::Key_Return);
        QWidget *next = rig.get("txtTAdj");
        next->setFocus();
        QTRY_VERIFY(next->hasFocus());
        const Combo &model = combo == "Combo1" ? rig.core->w.ui.combo1 : rig.core->w.ui.combo2;
        QCOMPARE(QString::fromStdString(model.text), typed);
        QCOMPARE(model.listIndex, -1);
        QCOMPARE(box->currentText(), typed);
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(rig.comm.openings, openings);
        QCOMPARE(rig.comm.calls.size(), calls);
    }

    // Picking COM2 from Combo1's list runs the port selection; picking from Combo2 only selects.
    void choosingFromTheList()
    {
        Rig rig("4,9600\r\n");
        rig.core->load();
        rig.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        const int openings = rig.comm.openings;

        // Picks as an operator does: open the list, click the entry, wait until the list has
        // closed. visualRect gives viewport coordinates, hence the click goes to the viewport. The
        // waiting macros return from this lambda only, so after a timeout the lines behind the
        // pick still run.
        auto pick = [](QComboBox *box, int index) {
            box->showPopup();
            QAbstractItemView *list = box->view();
            QTRY_VERIFY(list->isVisible());
            const QRect r = list->visualRect(list->model()->index(index, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            QTRY_VERIFY(!list->isVisible());
        };
        pick(rig.get<QComboBox>("Combo1"), 1);
        QCOMPARE(rig.core->w.ui.combo1.listIndex, 1);
        QCOMPARE(rig.comm.port, 2);
        // Exactly one more opening than before: a handler that ran twice for one pick would be
        // caught here.
        QCOMPARE(rig.comm.openings, openings + 1);

        // Counted again after the first pick, which used the port, so that the second pick is
        // judged on its own.
        const std::size_t calls = rig.comm.calls.size();
        pick(rig.get<QComboBox>("Combo2"), 0);
        QCOMPARE(rig.core->w.ui.combo2.listIndex, 0);
        QCOMPARE(rig.core->w.ui.combo2.text, std::string("4800"));
        QCOMPARE(rig.comm.calls.size(), calls);
        QCOMPARE(rig.get<QComboBox>("Combo2")->currentText(), QString("4800"));
    }

    void buttonRunsItsHandler_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("sentStart"); // the request it sends, if any
        // fromHex skips the blank inside the string. A row may hold just the beginning of a
        // request: cmdSet(0) fixes four bytes, and whatever follows them is not compared.
        QTest::newRow("comDoOnce") << "comDoOnce" << QByteArray::fromHex("0103000000 02C40B");
        QTest::newRow("cmdSet(0)") << "cmdSet(0)" << QByteArray::fromHex("FA060A00");
        QTest::newRow("cmdSet(1)") << "cmdSet(1)" << QByteArray::fromHex("FA060A02");
        QTest::newRow("cmdChangeID") << "cmdChangeID" << QByteArray::fromHex("01060B00");
        QTest::newRow("cmdReadAdd") << "cmdReadAdd" << QByteArray::fromHex("FA250200000199FE");
    }

    void buttonRunsItsHandler()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, sentStart);
        Rig rig("4,9600\r\n");
        rig.core->load();
        QVERIFY(rig.comm.open);
        // Drops whatever start-up may have sent, so the single request counted below comes from
        // the click.
        rig.comm.sent.clear();
        QTest::mouseClick(rig.view->findChild<QPushButton *>(button), Qt::LeftButton);
        QCOMPARE(rig.comm.sent.size(), std::size_t(1));
        const auto &sent = rig.comm.lastSent();
        const QByteArray got(reinterpret_cast<const char *>(sent.data()), qsizetype(sent.size()));
        // Only as many bytes as the row gives are compared. Hex text in place of raw bytes makes a
        // failure readable.
        QCOMPARE(got.left(sentStart.size()).toHex(' '), sentStart.toHex(' '));
        // The echo of the request shows at once.
        QCOMPARE(rig.get<QLineEdit>("txtCommand")->text().left(2), got.left(1).toHex().toUpper());
    }

    void saveButtonWritesCommSet()
    {
        Rig rig("4,9600\r\n");
        rig.core->load();
        // Entry 3 is 19200. Choosing it changes the model, and the click on cmdCom then writes it:
        // the port stays 4 while the rate in the file goes from 9600 to 19200.
        rig.core->chooseCombo2(3);
        QTest::mouseClick(rig.get<QPushButton>("cmdCom"), Qt::LeftButton);
        QFile f(rig.dir.filePath("comm.set"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("4,19200\r\n"));
        QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
    }

    // 循环 starts Timer2 at the interval typed, its ticks reach the poll counter, 停止 stops it.
    void pollingButtonsDriveTimer2()
    {
        Rig rig("4,9600\r\n");
        rig.core->load();
        QTimer *timer = rig.view->timer2();
        QVERIFY(!timer->isActive());
        // Placed in the model without changed(); the interval checked after the click shows that
        // the handler reads it from there.
        rig.core->w.ui.txtTimerSet.text = "50";
        QTest::mouseClick(rig.get<QPushButton>("cmdOneM"), Qt::LeftButton);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 50);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        // Each tick counts a poll and sends one query.
        QTRY_VERIFY_WITH_TIMEOUT(rig.comm.sent.size() >= 3, 10000);
        // The counter runs one ahead of the requests: with three sent it reads 4. No event loop
        // runs between the wait above and this line, so no tick can come between the two numbers.
        QCOMPARE(rig.get<QLabel>("lblCounter")->text().toInt(), int(rig.comm.sent.size()) + 1);
        QTest::mouseClick(rig.get<QPushButton>("cmdStopOnce"), Qt::LeftButton);
        QVERIFY(!timer->isActive());
    }

    // Every outcome in the footer, beside a short and a long device path, with and without a
    // rate waiting for its save: one line, in which only the middle of the path gives way.
    void footerFitsItsLabel_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("rateWaiting");
        QTest::addColumn<QString>("end"); // "reply", "deadline" after the bytes, "vanish"
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");

        // The CRC row differs from the ok row in its last byte alone, 47 for 46, and the
        // incomplete row stops after five bytes, the number its message names. The ok text ends at
        // the open bracket, which leaves what follows it unchecked.
        const struct {
            const char *name;
            const char *end;
            const char *hex;
            const char *says;
        } outcomes[] = {
            { "ok", "reply", "01030409c41770b646", "应答正常 (" },
            { "no reply", "deadline", "", "无应答 (122 ms 内)" },
            { "incomplete", "deadline", "01030409c4", "应答不完整 (收到 5 字节)" },
            { "CRC", "reply", "01030409c41770b647", "CRC 错误" },
            { "other address", "reply", "02030409c417708546", "应答来自地址 2" },
            { "other function", "reply", "01040409c41770b7f1", "功能码不符" },
            { "byte count", "deadline", "01030209c4bf87", "字节数不符" },
            { "exception 02", "reply", "018302c0f1", "异常应答 02 非法数据地址" },
            { "exception 04", "reply", "01830440f3", "异常应答 04 从站设备故障" },
            { "echo", "reply", "010300000002c40b", "收到请求回显" },
            { "device lost", "vanish", "", "设备已断开" },
        };
        const char *devices[]
            = { "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" };
        // Two devices, two rate states and eleven outcomes make 44 rows. The row name carries the
        // three parts so that a failure points to one combination.
        for (const char *device : devices) {
            for (bool waiting : { false, true }) {
                for (const auto &o : outcomes) {
                    QTest::addRow("%s, %s%s", o.name, device, waiting ? ", rate waiting" : "")
                        << QString(device) << waiting << QString(o.end)
                        << QByteArray::fromHex(o.hex) << QString::fromUtf8(o.says);
                }
            }
        }
    }

    void footerFitsItsLabel()
    {
        QFETCH(QString, device);
        QFETCH(bool, rateWaiting);
        QFETCH(QString, end);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);

        Rig rig("4,9600\r\n");
        // Must be set before load(), which opens the port.
        rig.comm.device = device.toStdString();
        rig.core->load();
        // Chosen but not saved: the footer then has to name the waiting 19200 as well, which makes
        // the line longer.
        if (rateWaiting)
            rig.core->chooseCombo2(3);
        rig.core->comDoOnceClick();
        // A row without bytes delivers nothing, leaving the request unanswered for the deadline or
        // the disconnection that follows.
        if (!bytes.isEmpty())
            rig.comm.deliver(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        // The deadline handler is called directly, so no row waits for real time to pass. A
        // "reply" row needs no step here, since its bytes alone must settle the outcome.
        if (end == "deadline")
            rig.core->replyDeadlineTimer();
        else if (end == "vanish")
            rig.comm.vanish();

        // The model holds the full footer text, while the label may show a shortened one. The
        // outcome is looked for in the full text and the fit is measured on the label.
        const QString caption = qs(rig.core->w.ui.label4.caption);
        QVERIFY2(caption.contains(" | " + says), qPrintable(caption));
        // Compares two truth values, so the note about the chosen rate must be there when a rate
        // waits and absent when none does.
        QCOMPARE(caption.contains(QStringLiteral("已选 19200")), rateWaiting);

        auto *label = rig.get<QLabel>("Label4");
        const QString shown = label->text();
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        QVERIFY2(metrics.horizontalAdvance(shown) <= room.width(), qPrintable(shown));
        QVERIFY(metrics.height() <= room.height());
        // Without word wrap the text cannot run on into a second line, so the width check above is
        // enough to prove that it fits.
        QVERIFY(!label->wordWrap());
        // Only the device path gives way: what comes before and after it is shown whole.
        const qsizetype at = caption.indexOf(device);
        QVERIFY(at > 0);
        QVERIFY2(shown.startsWith(caption.left(at)), qPrintable(shown));
        QVERIFY2(shown.endsWith(caption.mid(at + device.size())), qPrintable(shown));
        // A caption that fits must appear unchanged; one that is too wide must show an ellipsis,
        // U+2026, where part of the path was taken out.
        if (metrics.horizontalAdvance(caption) <= room.width())
            QCOMPARE(shown, caption);
        else
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        // The tool tip begins with the complete caption, so a shortened device path can still be
        // read in full there.
        QCOMPARE(label->toolTip(), qs(rig.core->w.ui.label4.toolTip));
        QVERIFY(label->toolTip().startsWith(caption + "\n"));
    }

    // The reply deadline runs while a reply is awaited, and its tick reaches the footer.
    void replyDeadlineRunsTheWayTimer2Does()
    {
        Rig rig("4,9600\r\n");
        rig.core->load();
        QTimer *deadline = rig.view->replyDeadline();
        QVERIFY(!deadline->isActive());
        rig.core->comDoOnceClick();
        QVERIFY(deadline->isActive());
        QCOMPARE(deadline->interval(), 122);
        // Qt's default coarse timers may be off by about 5 percent, roughly 6 ms at 122 ms; a
        // precise one keeps to the millisecond.
        QCOMPARE(deadline->timerType(), Qt::PreciseTimer);
        // The complete reply has to stop the deadline within this call, as no event loop runs
        // before the check.
        rig.comm.deliver({ 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 });
        QVERIFY(!deadline->isActive());

        // A second request must start the deadline again after the first reply stopped it. This
        // time nothing answers, and the wait below runs the event loop so that the real tick
        // arrives.
        rig.core->comDoOnceClick();
        QVERIFY(deadline->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!deadline->isActive(), 5000);
        QVERIFY2(
            rig.get<QLabel>("Label4")->text().endsWith(QStringLiteral(" | 无应答 (122 ms 内)")),
            qPrintable(rig.get<QLabel>("Label4")->text()));
    }

    // Whatever the model does with the timer, the QTimer never runs at 0 ms.
    void timer2FollowsTheModel()
    {
        Rig rig;
        QTimer *timer = rig.view->timer2();
        WindowTimer &t = rig.core->w.ui.timer2;
        struct Step {
            int interval;
            bool enabled;
            bool active;
        };
        // The timer is active just when it is enabled and its interval is above 0. A QTimer at 0
        // ms fires on every pass of the event loop, so { 0, true } must leave it stopped. The last
        // step goes there from a running 300 ms timer, which shows that the interval alone can
        // stop it.
        const Step steps[] = { { 0, true, false }, { 200, true, true }, { 200, false, false },
            { 0, false, false }, { 0, true, false }, { 300, true, true }, { 0, true, false } };
        for (const Step &s : steps) {
            t.setEnabled(s.enabled);
            t.setInterval(s.interval);
            rig.core->changed();
            QCOMPARE(timer->isActive(), s.active);
            // The interval counts only while the timer runs; what a stopped QTimer still holds is
            // left open.
            if (s.active)
                QCOMPARE(timer->interval(), s.interval);
        }
    }
};

// Supplies main() with the application object that widgets need and runs the slots of the class.
// The .moc file is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestMainView)
#include "ui_mainview.moc"
