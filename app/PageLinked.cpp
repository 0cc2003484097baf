#include "app/PageControl.h"

// The window and the tests have the page linked in.
PageMaker FindPageMaker(QString& error) {
    error.clear();
    return &MakePage;
}
