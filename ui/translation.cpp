/*
 * Installs the window's translation and keeps its locale in one shared static, which
 * QtTextsInWindowLanguage reads to choose Qt's own texts. A dialog made before any
 * installTranslation() succeeds therefore gets Chinese.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace rn {

namespace {

// The language the window's texts are in: Chinese, or the locale of the translation installed.
QLocale &windowLanguage()
{
    static QLocale language(QLocale::Chinese, QLocale::China);
    return language;
}

} // namespace

QStringList translationFolders()
{
    return { QStringLiteral(RN_TRANSLATIONS_DIR), QCoreApplication::applicationDirPath() };
}

bool installTranslation(QTranslator &translator, const QLocale &locale, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (translator.load(locale, QStringLiteral("rn6402k-tool"), QStringLiteral("_"), folder)) {
            if (!QCoreApplication::installTranslator(&translator))
                return false;
            // Set only after installing succeeds, so a failed call leaves the earlier language in
            // force.
            windowLanguage() = locale;
            return true;
        }
    }
    return false;
}

QtTextsInWindowLanguage::QtTextsInWindowLanguage()
{
    // True only when both loading and installing succeed, so the destructor removes just what was
    // added here.
    m_installed = m_translator.load(windowLanguage(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(&m_translator);
}

QtTextsInWindowLanguage::~QtTextsInWindowLanguage()
{
    if (m_installed)
        QCoreApplication::removeTranslator(&m_translator);
}

} // namespace rn
