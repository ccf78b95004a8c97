// The message boxes on QMessageBox: modal, one OK button, the icon only when asked, the title.
#include "ui/qtmessageboxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace rn;

// Checks QtMessageBoxes::show() by answering the box from inside the blocking call. A timer
// started beforehand fires in the box's event loop, copies what the box shows and clicks OK, which
// lets show() return. The comparisons run after that, on the copy. Each data row pairs an icon and
// a title with the icon QMessageBox must report.
class TestMessageBoxes : public QObject {
    Q_OBJECT

private slots:
    void showsAModalBox_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("title");
        QTest::newRow("exclamation") << int(MsgIcon::Exclamation) << int(QMessageBox::Warning)
                                     << QString::fromUtf8("TAVU系统出错提示");
        QTest::newRow("no icon") << int(MsgIcon::None) << int(QMessageBox::NoIcon)
                                 << QString::fromUtf8(kAppTitle);
    }

    void showsAModalBox()
    {
        QFETCH(int, icon);
        QFETCH(int, expected);
        QFETCH(QString, title);
        QWidget parent;
        parent.show();
        QtMessageBoxes boxes(&parent);

        struct Seen {
            QString text, title;
            int icon = -1;
            int buttons = 0;
            bool modal = false;
            QWidget *parent = nullptr;
        } seen;
        bool answered = false;
        // Polled, because the box exists only once show() has entered its own event loop.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The cast gives null until a QMessageBox is the active modal widget, so early ticks
            // do nothing; answered keeps a later tick from clicking again.
            if (!box || answered)
                return;
            answered = true;
            seen = { box->text(), box->windowTitle(), int(box->icon()), int(box->buttons().size()),
                box->isModal(), box->parentWidget() };
            // Ends the box's event loop; without a click show() would go on waiting for a user.
            box->button(QMessageBox::Ok)->click();
        });
        poll.start();
        boxes.show("请选择端口", MsgIcon(icon), title.toStdString());
        poll.stop();

        // Comes first, as seen still holds its defaults if no box was met.
        QVERIFY(answered);
        QCOMPARE(seen.text, QString::fromUtf8("请选择端口"));
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.icon, expected);
        QCOMPARE(seen.buttons, 1);
        QVERIFY(seen.modal);
        QCOMPARE(seen.parent, &parent);
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "ui_messageboxes.moc"
