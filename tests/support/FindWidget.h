#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QWidget>

namespace testing_support {

/// The child of `root` with this object name; a test that asks for one that is not there fails.
template <typename T = QWidget>
T* FindWidget(const QObject& root, const char* name) {
    T* widget = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

}  // namespace testing_support
