#include "qmltestsetup.h"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(VARNAC3_QML_TEST_NAME, QmlTestSetup)
