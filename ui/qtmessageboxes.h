#pragma once

#include "model/messagebox.h"

#include <QPointer>
#include <QWidget>

namespace rn {

// Modal QMessageBox with one OK button over the given parent window.
class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) { }

    // The window usually exists only after the handlers that need the boxes.
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    void show(const std::string &text, MsgIcon icon, const std::string &title) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace rn
