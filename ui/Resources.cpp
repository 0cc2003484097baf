#include "ui/Resources.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser's name must be.
static void InitVelmoResources() {
    Q_INIT_RESOURCE(resources);
}

void InitResources() {
    static const bool done = [] {
        InitVelmoResources();
        return true;
    }();
    Q_UNUSED(done);
}
