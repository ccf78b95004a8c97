#include "ui/translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace rn {

QStringList translationFolders()
{
    return { QStringLiteral(RN_TRANSLATIONS_DIR), QCoreApplication::applicationDirPath() };
}

bool installTranslation(QTranslator &translator, const QLocale &locale, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (translator.load(locale, QStringLiteral("rn6402k-tool"), QStringLiteral("_"), folder))
            return QCoreApplication::installTranslator(&translator);
    }
    return false;
}

} // namespace rn
