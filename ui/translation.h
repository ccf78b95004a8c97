#pragma once

#include <QLocale>
#include <QStringList>

class QTranslator;

namespace rn {

// Where the window looks for rn6402k-tool_<locale>.qm: the installed translations folder, then
// the program's own folder.
QStringList translationFolders();

// Loads the first translation for the locale found in the folders and installs it on the
// application; false when there is none, and every text stays as it is.
bool installTranslation(QTranslator &translator, const QLocale &locale, const QStringList &folders);

} // namespace rn
