#pragma once

class QCoreApplication;
class QTranslator;

// Installs Qt's German translation of its own texts (a scroll bar's context menu, the
// standard buttons of its dialogs) whatever the system's language, so that those texts are
// German like the rest of the program. Without the translation file (Debian's
// qt6-translations-l10n) Qt's texts stay English; that is no error. Gives the installed
// translator, owned by the application, or nullptr when there was none to load.
QTranslator* InstallQtTranslation(QCoreApplication& app);
