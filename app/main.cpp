#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "ui/THauptForm.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallQtTranslation(app);
    app.setApplicationName(QStringLiteral("velmo-terminal"));
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    // The classic look, with the colours the window sets itself.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    THauptForm HauptForm;
    HauptForm.show();
    return app.exec();
}
