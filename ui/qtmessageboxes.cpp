/*
 * Builds a new box for each message and blocks in its nested event loop, so show() returns only
 * once it closes.
 */
#include "ui/qtmessageboxes.h"

#include <QMessageBox>

namespace rn {

void QtMessageBoxes::show(const std::string &text, MsgIcon icon, const std::string &title)
{
    QMessageBox box(icon == MsgIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
        QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, m_parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace rn
