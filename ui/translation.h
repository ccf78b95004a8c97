#pragma once

#include <QLocale>
#include <QStringList>

#include <QTranslator>

namespace rn {

// Where the window looks for rn6402k-tool_<locale>.qm: the installed translations folder, then
// the program's own folder.
QStringList translationFolders();

// Loads the first translation for the locale found in the folders and installs it on the
// application; false when there is none, and every text stays as it is.
bool installTranslation(QTranslator &translator, const QLocale &locale, const QStringList &folders);

// Qt's own texts (a file dialog's labels, buttons and questions) in the window's language,
// Chinese or that of the translation installed, while it lives, from Qt's translations where
// they are installed. Only around a dialog: a box the main window opens meanwhile shows its
// button in that language too, and afterwards as before.
class QtTextsInWindowLanguage {
public:
    QtTextsInWindowLanguage();
    ~QtTextsInWindowLanguage();
    QtTextsInWindowLanguage(const QtTextsInWindowLanguage &) = delete;
    QtTextsInWindowLanguage &operator=(const QtTextsInWindowLanguage &) = delete;

private:
    QTranslator m_translator;
    bool m_installed = false;
};

} // namespace rn
