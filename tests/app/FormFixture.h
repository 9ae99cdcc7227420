#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <string>

#include "app/FormMain.h"
#include "iis/SystemPage.h"
#include "monitor/MonitorPanel.h"
#include "support/FakeShell.h"
#include "support/FindWidget.h"
#include "support/OfflineHttpClient.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"
#include "support/WindowServices.h"
#include "web/NewsPanel.h"

namespace testing_support {

/// The real window, started in window mode over a temporary, installed program folder.
class FormFixture : public ::testing::Test {
protected:
    TempFolder folder{"program"};
    FakeShell shell{folder.Path()};
    ScriptedDialogs dialogs;
    OfflineHttpClient http;
    std::unique_ptr<testing_support::WindowServices> services;  // outlives the window
    std::unique_ptr<app::FormMain> form;

    void SetUp() override { folder.Write("tesvo_cc.so", "MZ"); }

    void Start() {
        services = std::make_unique<WindowServices>(shell, dialogs, http);
        form = std::make_unique<app::FormMain>(services->Get());
        ASSERT_EQ(form->Form_Load(), app::FormMain::LoadOutcome::ShowWindow);
        form->show();
        dialogs.shown.clear();
    }

    template <typename T = QWidget>
    T* Find(const char* name) const {
        return testing_support::FindWidget<T>(*form, name);
    }

    /// The configuration file's bytes, as the filter would read them.
    std::string Ini() const { return folder.Read("tesvo_cc.ini"); }

    static void Press(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
    }

    static void Click(QWidget* widget) {
        Press(widget);
        const QPointF at(2, 2);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
    }
};

}  // namespace testing_support
