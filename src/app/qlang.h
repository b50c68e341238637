#pragma once

#include <QString>

class QCoreApplication;
class QSettings;
class QTranslator;

namespace QLANG {

// Installs the program's own translation for the stored interface language
// and, when that language has one, the toolkit's translation for it too.
// Returns the program's translator (always a valid, installed object that the
// caller owns); the toolkit's translator stays installed for the life of the
// process.
QTranslator *installLanguage(QCoreApplication *app, QSettings *settings, const QString &resourceDir);

} // namespace QLANG
