// Headers that nearly every test unit parses, precompiled once for all the
// test programs (tests/CMakeLists.txt).
#include <QtWidgets>
#include <QtTest>
#include <gtest/gtest.h>
