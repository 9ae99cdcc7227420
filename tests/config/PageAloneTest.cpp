/*
 * Builds a single configuration page on a bare QWidget, with an IniReader over a temporary file
 * and scripted dialogs, and drives it through its named child widgets. Each test writes the
 * settings file, calls Build and then Load, and checks what the widgets show. The rule page test
 * then edits a box, clicks its save button and reads the stored key back through the same reader.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "config/IniReader.h"
#include "config/ListPage.h"
#include "config/RulePage.h"
#include "support/FindWidget.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"

namespace {

using testing_support::TempFolder;

// A page of the configuration on a bare widget with its settings reader, without the window around it.
class PageAloneTest : public ::testing::Test {
protected:
    // Looks up a child of `area` by object name and type; callers dereference the result without a
    // check.
    template <typename T>
    T* Find(const char* name) const {
        return testing_support::FindWidget<T>(area, name);
    }

    TempFolder folder{"program"};
    config::IniReader ini{folder.File("tesvo_cc.ini")};
    testing_support::ScriptedDialogs dialogs;
    QWidget area;
};

TEST_F(PageAloneTest, TheRulePageLoadsAndSavesThroughItsReader) {
    folder.Write("tesvo_cc.ini", "[CCFireWall]\r\nCCServerPower=30\r\nCCRefuseAllAgentFlag=1\r\n");
    config::RulePage page(ini, dialogs);
    page.Build(&area);
    page.Load();
    EXPECT_EQ(Find<QLineEdit>("Text_MaxAccPerPage")->text(), QStringLiteral("30"));
    EXPECT_TRUE(Find<QCheckBox>("Check_RefuseAllAgentFlag")->isChecked());

    Find<QLineEdit>("Text_MaxAccPerPage")->setText(QStringLiteral("45"));
    Find<QPushButton>("Cmd_SaveRule")->click();
    EXPECT_EQ(ini.Read(formats::keys::CCServerPower), "45");
}

TEST_F(PageAloneTest, AListPageCountsWhatItLoads) {
    folder.Write("tesvo_cc.ini", "[CCFireWall]\r\nCCSpiders=baidu,google,bing\r\n");
    // The description lists one box, with its label, caption, count label, text box and the key
    // CCSpiders. The stored commas come back as one line each, and the count label begins with the
    // number of entries, here 3.
    config::ListPage page(
        {nullptr,
         {},
         {{"Label17", "蜘蛛", "Label_SpiderCount", "Text_Spiders", "", formats::keys::CCSpiders}},
         {0},
         {0},
         "Cmd_SaveSpiders"},
        ini, dialogs);
    page.Build(&area);
    page.Load();
    EXPECT_EQ(Find<QPlainTextEdit>("Text_Spiders")->toPlainText(), QStringLiteral("baidu\ngoogle\nbing"));
    EXPECT_TRUE(Find<QLabel>("Label_SpiderCount")->text().startsWith(QStringLiteral("3")));
}

}  // namespace
