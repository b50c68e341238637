#include "qmltestsetup.h"

#include <QtQuickTest>

// One more macro level, so that the runner's name is expanded before the
// Quick Test macro turns it into text.
#define VARNAC3_QUICK_TEST_MAIN(name, setup) QUICK_TEST_MAIN_WITH_SETUP(name, setup)
VARNAC3_QUICK_TEST_MAIN(VARNAC3_QML_TEST_NAME, QmlTestSetup)
