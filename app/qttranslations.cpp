#include "qttranslations.h"

#include "compat/qtcompat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace qttranslations {

QStringList folders()
{
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir(program).filePath(QStringLiteral("translations")),
            qtcompat::libraryPath(QLibraryInfo::TranslationsPath)};
}

QString cataloguePath()
{
    const QString file = QLatin1String(Catalogue) + QStringLiteral(".qm");
    for (const QString &folder : folders()) {
        const QFileInfo candidate(QDir(folder), file);
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}

bool install()
{
    const auto name = QStringLiteral("QtTranslations");
    if (QCoreApplication::instance()->findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly))
        return true;
    const QString path = cataloguePath();
    if (path.isEmpty())
        return false;
    // Owned by the application, so it lives as long as the texts it translates are asked for.
    auto *translator = new QTranslator(QCoreApplication::instance());
    translator->setObjectName(name);
    if (!translator->load(path)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace qttranslations
