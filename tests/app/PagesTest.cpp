/*
 * Drives the rule, white-list, black-list, spider and log pages of the main form against a
 * tesvo_cc.ini and a log file in the fixture's folder, and reads back exactly what each save
 * writes. The fixture's dialog recorder keeps every message box shown (text, title, icon) in
 * `shown` and replies from the `answers` queue; tests clear `shown` between steps so each count
 * starts afresh, and push Yes before a question they want accepted. The log tests work through
 * config::QtLogView's document, change the file behind the form's back, and plant links or a FIFO
 * in place of the log to check it is neither read through nor saved over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/FormFixture.h"
#include "config/LogFile.h"
#include "config/QtLogView.h"

namespace {

using platform::MessageAnswer;
using platform::MessageIcon;
using testing_support::TempFolder;

// Every ini in these tests starts with this [System] section, and each save must leave it
// unchanged ahead of [CCFireWall].
constexpr char kHead[] = "[System]\r\nVersion=1.0.2\r\n";

class PagesTest : public testing_support::FormFixture {
protected:
    // The ini is written before Start so the form's load reads it.
    void StartWith(const std::string& ini) {
        folder.Write("tesvo_cc.ini", ini);
        Start();
    }
    QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }
    void SetText(const char* name, const char* text) {
        Find<QLineEdit>(name)->setText(QString::fromUtf8(text));
    }
    QString Label(const char* name) { return Find<QLabel>(name)->text(); }
    // Exactly one dialog, the information-icon save message; the record is then emptied so the
    // next check counts from zero.
    void ExpectSavedOnly() {
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "保存完毕！");
        EXPECT_EQ(dialogs.shown[0].title, "保存信息");
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Information);
        dialogs.shown.clear();
    }
    // Only a KeyPress is sent, with the text a real keyboard would attach, so shortcuts that look
    // at the control character are reached.
    static void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(widget, &press);
    }
};

// --- rule page ---

TEST_F(PagesTest, RulesFromAnEmptyFileSaveWithTheirFallbacks) {
    // Only the head, so [CCFireWall] is absent and every box starts empty.
    StartWith(kHead);
    form->SelectPage(2);
    for (const char* box : {"Text_MaxAccPerPage", "Text_RefuseSeconds", "Text_MaxIpHits", "Text_CCFileType",
                            "Text_ChallengeSeconds", "Text_ChallengePerMinute", "Text_Ipv6Prefix"}) {
        EXPECT_EQ(Text(box), QString()) << box;
    }
    EXPECT_TRUE(Find("Text_CCFileType")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>("Option_CCWholeTypeFlagNo")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("Check_RefuseAllAgentFlag")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("Check_RedirectUrl")->isChecked());

    // Each empty number is saved as its fallback, e.g. an empty Text_MaxAccPerPage as
    // CCServerPower=15, and the keys are appended in one fixed order after the head.
    Click(Find("Cmd_SaveRule"));
    EXPECT_EQ(
        Ini(),
        std::string(kHead) +
            "[CCFireWall]\r\nCCRefuseAllAgentFlag=0\r\nCCFileType=\r\nCCWholeTypeFlag=0\r\n"
            "CCServerPower=15\r\nCCRefuseSeconds=1800\r\nCCMaxIpHits=10\r\nCCRedirectFlag=0\r\n"
            "CCChallengeFlag=0\r\nCCChallengeSeconds=3600\r\nCCChallengePerMinute=60\r\nCCIpv6Prefix=64\r\n");
    ExpectSavedOnly();
    // The fallbacks are also written back into the boxes.
    EXPECT_EQ(Text("Text_MaxAccPerPage"), QStringLiteral("15"));
    EXPECT_EQ(Text("Text_RefuseSeconds"), QStringLiteral("1800"));
    EXPECT_EQ(Text("Text_MaxIpHits"), QStringLiteral("10"));
}

TEST_F(PagesTest, ChallengeAndIpv6PrefixRoundTripBesideTheOlderControls) {
    // CCChallengePerMinute is absent, so its box stays empty on load and only takes 60 when the
    // page is saved.
    StartWith(std::string(kHead) +
              "[CCFireWall]\r\nCCChallengeFlag=1\r\nCCChallengeSeconds=600\r\nCCIpv6Prefix=56\r\n");
    form->SelectPage(2);
    EXPECT_TRUE(Find<QCheckBox>("Check_ChallengeFlag")->isChecked());
    EXPECT_EQ(Text("Text_ChallengeSeconds"), QStringLiteral("600"));
    EXPECT_EQ(Text("Text_ChallengePerMinute"), QString());
    EXPECT_EQ(Text("Text_Ipv6Prefix"), QStringLiteral("56"));

    Find<QCheckBox>("Check_ChallengeFlag")->setChecked(false);
    // The blanks around " 48 " are trimmed, so 48 is stored.
    SetText("Text_Ipv6Prefix", " 48 ");
    Click(Find("Cmd_SaveRule"));
    ExpectSavedOnly();
    // The challenge seconds stay at 600 though the flag is cleared.
    for (const char* line : {"CCChallengeFlag=0\r\n", "CCChallengeSeconds=600\r\n",
                             "CCChallengePerMinute=60\r\n", "CCIpv6Prefix=48\r\n"}) {
        EXPECT_NE(Ini().find(line), std::string::npos) << line << Ini();
    }
    EXPECT_EQ(Text("Text_ChallengePerMinute"), QStringLiteral("60"));

    // The new controls lie where nothing else is: no two controls of one frame overlap.
    for (QWidget* frame : {Find("Frame3"), Find("Frame5")}) {
        // Direct children only, so a control's own inner widgets are not compared; every pair is
        // checked in both orders, a widget with itself skipped.
        const auto children = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* a : children) {
            for (const QWidget* b : children) {
                EXPECT_TRUE(a == b || !a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " overlaps " << b->objectName().toStdString();
            }
        }
    }
}

TEST_F(PagesTest, AllFileTypesWarnsAndKeepsTheStoredTypes) {
    // Whole-type mode 1 is stored, so the types box loads disabled.
    StartWith(std::string(kHead) + "[CCFireWall]\r\nCCFileType=.asp\r\nCCWholeTypeFlag=1\r\n");
    form->SelectPage(2);
    EXPECT_TRUE(Find<QRadioButton>("Option_CCWholeTypeFlagYes")->isChecked());
    EXPECT_FALSE(Find("Text_CCFileType")->isEnabled());
    // The box's enabled state follows the stored mode only, not the option buttons.
    Find<QRadioButton>("Option_CCWholeTypeFlagNo")->click();
    EXPECT_FALSE(Find("Text_CCFileType")->isEnabled());
    Find<QRadioButton>("Option_CCWholeTypeFlagYes")->click();
    // The disabled box is changed by setText; the save must keep the stored .asp and show the
    // whole-type notice before the save message.
    SetText("Text_CCFileType", ".jsp");
    Click(Find("Cmd_SaveRule"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "已经开启全文件监控，可能导致系统占用资源过多。");
    EXPECT_EQ(dialogs.shown[0].title, "全文件监控开启");
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(dialogs.shown[1].text, "保存完毕！");
    EXPECT_NE(Ini().find("CCFileType=.asp\r\nCCWholeTypeFlag=1\r\n"), std::string::npos);
}

TEST_F(PagesTest, RuleTextsAreStoredAsTypedExceptTheRedirectAddress) {
    StartWith(std::string(kHead) + "[CCFireWall]\r\nCCRedirectUrl=http://old/\r\n");
    form->SelectPage(2);
    // The outer blanks of the types and of " 30 " are trimmed, the inner ", " is kept, and "abc"
    // and 47 are stored as typed though the defence cannot use them.
    SetText("Text_CCFileType", "  .asp, .php ");
    SetText("Text_MaxAccPerPage", " 30 ");
    SetText("Text_RefuseSeconds", "abc");
    SetText("Text_MaxIpHits", "5");
    SetText("Text_Ipv6Prefix", "47");
    Find<QCheckBox>("Check_RedirectUrl")->setChecked(true);
    // A leading blank, an upper-case scheme and host, and 150 X's after the slash.
    const std::string typed = " HTTP://WWW.Example.COM/" + std::string(150, 'X');
    SetText("Text_RedirectUrl", typed.c_str());
    Click(Find("Cmd_SaveRule"));
    // Stored as typed, and the numbers the defense cannot use are named with what it takes instead.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The warning lists only the numbers the defence cannot use, numbered by their place in the
    // rules (2 and 4), each with its allowed range and the value used instead.
    EXPECT_EQ(dialogs.shown[0].text,
              "保存完毕！\r\n\r\n以下数值防御组件无法使用，将按默认值执行：\r\n"
              "2、系统解锁时间：“abc”不是 1 到 604800 的整数，按 1800 执行。\r\n"
              "4、IPv6 计数前缀 /：“47”不是 48 到 128 的整数，按 64 执行。");
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
    dialogs.shown.clear();
    const std::string stored = "http://www.example.com/" + std::string(77, 'x');
    EXPECT_EQ(
        Ini(),
        std::string(kHead) + "[CCFireWall]\r\nCCRedirectUrl=" + stored +
            "\r\nCCRefuseAllAgentFlag=0\r\nCCFileType=.asp, .php\r\nCCWholeTypeFlag=0\r\n"
            "CCServerPower=30\r\nCCRefuseSeconds=abc\r\nCCMaxIpHits=5\r\nCCRedirectFlag=1\r\n"
            "CCChallengeFlag=0\r\nCCChallengeSeconds=3600\r\nCCChallengePerMinute=60\r\nCCIpv6Prefix=47\r\n");
    // The box keeps the typed text, not the stored form.
    EXPECT_EQ(Text("Text_RedirectUrl"), QString::fromStdString(typed));

    // Without the plain web scheme the redirect is switched off and the old address stays.
    SetText("Text_RedirectUrl", "https://secure/");
    SetText("Text_RefuseSeconds", "120");
    SetText("Text_Ipv6Prefix", "64");
    Click(Find("Cmd_SaveRule"));
    ExpectSavedOnly();
    EXPECT_NE(Ini().find("CCRedirectUrl=" + stored + "\r\n"), std::string::npos);
    EXPECT_NE(Ini().find("CCRedirectFlag=0\r\n"), std::string::npos);
    // Choosing the page again reloads it from the file, so the box now shows the stored address
    // and the check box is cleared.
    form->SelectPage(2);
    EXPECT_FALSE(Find<QCheckBox>("Check_RedirectUrl")->isChecked());
    EXPECT_EQ(Text("Text_RedirectUrl"), QString::fromStdString(stored));
}

TEST_F(PagesTest, OneLineBoxesHaveNoLengthLimit) {
    StartWith(std::string(kHead));
    // Every page's controls, also those made when the page is first chosen.
    for (int page = app::FormMain::kPageCount - 1; page >= 2; --page) {
        form->SelectPage(page);
    }
    // Every label is plain text, so none interprets stored text as markup.
    for (QLabel* label : form->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    // 40000 characters is past QLineEdit's default maximum length of 32767, so any box left at
    // that default would cut the text.
    const QString longText(40000, QLatin1Char('7'));
    for (QLineEdit* box : form->findChildren<QLineEdit*>()) {
        const QString before = box->text();
        box->setText(longText);
        EXPECT_EQ(box->text().size(), longText.size()) << box->objectName().toStdString();
        // The old text goes back, so the save below writes the page's real values.
        box->setText(before);
    }
    const std::string types = ".asp" + std::string(40000, 'x');
    SetText("Text_CCFileType", types.c_str());
    Click(Find("Cmd_SaveRule"));
    ExpectSavedOnly();
    EXPECT_NE(Ini().find("CCFileType=" + types + "\r\n"), std::string::npos);
}

TEST_F(PagesTest, AFailedSaveWarnsWithTheFileAndTheReason) {
    StartWith(kHead);
    ::chmod(folder.File("tesvo_cc.ini").c_str(), 0444);
    form->SelectPage(2);
    Click(Find("Cmd_SaveRule"));
    // The ini is read-only here, so both the rule page's and the white-list page's saves must fail
    // with the same warning.
    form->SelectPage(3);
    Click(Find("Cmd_SaveWhite"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    for (const auto& shown : dialogs.shown) {
        EXPECT_EQ(shown.icon, MessageIcon::Warning);
        EXPECT_EQ(shown.text,
                  "保存失败！无法写入文件：\r\n" + folder.File("tesvo_cc.ini") + "\r\n原因：拒绝访问。");
    }
    // Neither failed save touched the file.
    EXPECT_EQ(Ini(), kHead);
}

// --- list pages ---

TEST_F(PagesTest, WhiteListsLoadCountAndSaveWithCtrlS) {
    // "a,b,,c" has four entries, one empty; the box shows the empty line but the count takes only
    // the three that have text.
    StartWith(std::string(kHead) + "[CCFireWall]\r\nCCWhiteList=a,b,,c\r\n");
    form->SelectPage(3);
    auto* urls = Find<QPlainTextEdit>("Text_WhiteUrl");
    auto* ips = Find<QPlainTextEdit>("Text_WhiteIP");
    EXPECT_EQ(urls->toPlainText(), QStringLiteral("a\nb\n\nc"));
    EXPECT_EQ(Label("Label_UrlWhiteCount"), QStringLiteral("3 个"));
    EXPECT_EQ(ips->toPlainText(), QString());
    EXPECT_EQ(Label("Label_IpWhiteCount"), QStringLiteral("0 个"));

    // The count label follows the text change alone, before any save.
    ips->setPlainText(QStringLiteral("  127.0.0.1\na\n\n"));
    EXPECT_EQ(Label("Label_IpWhiteCount"), QStringLiteral("2 个"));
    // Ctrl+S from inside the IP box saves the whole page, the URL list included; 19 is the control
    // character that Ctrl+S carries.
    Key(ips, Qt::Key_S, Qt::ControlModifier, QString(QChar(19)));
    ExpectSavedOnly();
    EXPECT_EQ(Ini(),
              std::string(kHead) + "[CCFireWall]\r\nCCWhiteList=a,b,,c\r\nCCWhiteIpList=127.0.0.1,a\r\n");
    // The box keeps the text as typed until the page is chosen again.
    EXPECT_EQ(ips->toPlainText(), QStringLiteral("  127.0.0.1\na\n\n"));
    // Ctrl+A, carrying control character 1, selects the box's whole text.
    Key(urls, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    EXPECT_EQ(urls->textCursor().selectedText().size(), urls->toPlainText().size());
}

TEST_F(PagesTest, ListBoxEdgeCasesAreStoredAsTyped) {
    struct Case {
        const char* box;
        const char* stored;
        const char* count;
    };
    // Each case gives the typed box, the stored list and the count: a leading tab line becomes an
    // empty first entry (",x"), a trailing tab is dropped, and a comma inside a line is stored as
    // it stands.
    const Case cases[] = {
        {"\n  127.0.0.1", "  127.0.0.1", "1 个"},          {"\t\nx", ",x", "1 个"}, {"x\t", "x", "1 个"},
        {"baidu+spider\na,b", "baidu+spider,a,b", "2 个"}, {"", "", "0 个"},
    };
    StartWith(kHead);
    // Each case chooses page 5 again, so the box is reloaded from the file before it is set.
    for (const auto& c : cases) {
        form->SelectPage(5);
        Find<QPlainTextEdit>("Text_Spiders")->setPlainText(QString::fromUtf8(c.box));
        EXPECT_EQ(Label("Label_SpiderCount"), QString::fromUtf8(c.count)) << c.box;
        Click(Find("Cmd_SaveSpiders"));
        EXPECT_EQ(Ini(), std::string(kHead) + "[CCFireWall]\r\nCCSpiders=" + c.stored + "\r\n") << c.box;
    }
    // "a,b" counts as one entry when typed, but its comma splits it on reload: three lines and a
    // count of 3.
    form->SelectPage(5);
    Find<QPlainTextEdit>("Text_Spiders")->setPlainText(QStringLiteral("baidu+spider\na,b"));
    Click(Find("Cmd_SaveSpiders"));
    form->SelectPage(5);
    EXPECT_EQ(Find<QPlainTextEdit>("Text_Spiders")->toPlainText(), QStringLiteral("baidu+spider\na\nb"));
    EXPECT_EQ(Label("Label_SpiderCount"), QStringLiteral("3 个"));
}

TEST_F(PagesTest, ALongListRoundTripsUnchanged) {
    // 600 addresses, well past the 4095 bytes the read once stopped at, with Chinese entries
    // placed so that the old cut would have fallen inside a double-byte character.
    std::string list = "\xB0\xD7";
    for (int i = 0; i < 600; ++i) {
        list += ",10." + std::to_string(i / 250) + ".0." + std::to_string(i % 250);
        // True for i = 0, 97, 194, 291, 388, 485 and 582, seven extra entries; with the first
        // entry and the 600 addresses that makes the 608 counted below.
        if (i % 97 == 0) {
            list += ",\xC3\xFB\xB5\xA5";
        }
    }
    ASSERT_GT(list.size(), 4095u);
    const std::string stored =
        std::string(kHead) + "[CCFireWall]\r\nCCWhiteList=x\r\nCCWhiteIpList=" + list + "\r\n";
    StartWith(stored);
    form->SelectPage(3);
    EXPECT_EQ(Label("Label_IpWhiteCount"), QStringLiteral("608 个"));
    // An unchanged box must save back exactly the bytes it was loaded from.
    Click(Find("Cmd_SaveWhite"));
    ExpectSavedOnly();
    EXPECT_EQ(Ini(), stored);
}

// Characters the file's code page cannot hold are named before anything is written; "No" goes
// back with nothing stored, "Yes" stores them as "?".
TEST_F(PagesTest, UnstorableCharactersAreNamedBeforeSaving) {
    const std::string stored = std::string(kHead) + "[CCFireWall]\r\nCCSpiders=baidu\r\n";
    // Exactly one question, naming the given characters with their code points; the record is then
    // cleared.
    const auto expectQuestion = [&](const char* named) {
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
        EXPECT_NE(dialogs.shown[0].text.find(named), std::string::npos) << dialogs.shown[0].text;
        dialogs.shown.clear();
    };
    StartWith(stored);
    form->SelectPage(5);
    // The Chinese line fits the file's code page, the Korean ones do not; "한" appears twice but is
    // named once, in order of first appearance.
    Find<QPlainTextEdit>("Text_Spiders")->setPlainText(QStringLiteral("百度\n한국어봇\n한"));
    Click(Find("Cmd_SaveSpiders"));  // the script answers No
    expectQuestion("“한”(U+D55C) “국”(U+AD6D) “어”(U+C5B4) “봇”(U+BD07)");
    EXPECT_EQ(Ini(), stored);
    // The next question is answered Yes, so the save goes on and the dialog record holds the
    // question and then the save message.
    dialogs.answers.push_back(MessageAnswer::Yes);
    Click(Find("Cmd_SaveSpiders"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "保存完毕！");
    dialogs.shown.clear();
    // Each unstorable character becomes one "?": four for the first Korean line, one for the
    // second.
    EXPECT_EQ(Ini(), std::string(kHead) + "[CCFireWall]\r\nCCSpiders=\xB0\xD9\xB6\xC8,????,?\r\n");

    form->SelectPage(2);
    // A character outside the basic plane is named by its one code point, U+1F600, not by its two
    // UTF-16 halves.
    SetText("Text_MaxIpHits", "😀");
    const std::string before = Ini();
    Click(Find("Cmd_SaveRule"));
    expectQuestion("“😀”(U+1F600)");
    EXPECT_EQ(Ini(), before);
    // With the question answered No nothing is written, and the empty boxes stay empty too.
    EXPECT_EQ(Text("Text_MaxAccPerPage"), QString());  // no fallback filled in either
}

TEST_F(PagesTest, BlackListsReloadWithFreshCountsAndSaveAddressesFirst) {
    StartWith(std::string(kHead) + "[CCFireWall]\r\nCCHttpReferer=r1,r2\r\nCCBlackIpList=1.2.3.4\r\n");
    const std::string before = Ini();
    form->SelectPage(4);
    // The count label and the IP box are changed by hand to see whether choosing the same page
    // again reloads them.
    Find<QLabel>("Label_UrlRefererWhiteCount")->setText(QStringLiteral("?"));
    Find<QPlainTextEdit>("Text_BlackIP")->setPlainText(QStringLiteral("edited"));
    form->SelectPage(4);  // the same text again: the counts are still redone, the edit is gone
    EXPECT_EQ(Label("Label_UrlRefererWhiteCount"), QStringLiteral("2 个"));
    EXPECT_EQ(Label("Label_IpBlackCount"), QStringLiteral("1 个"));
    EXPECT_EQ(Find<QPlainTextEdit>("Text_BlackIP")->toPlainText(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(Ini(), before);

    // The file is reset to the head alone, so the ini afterwards holds only what this save writes:
    // the IP list first, then the referer list.
    folder.Write("tesvo_cc.ini", kHead);
    Find<QPlainTextEdit>("Text_RefererUrl")->setPlainText(QStringLiteral("bad.example"));
    Click(Find("Cmd_SaveBlack"));
    EXPECT_EQ(Ini(),
              std::string(kHead) + "[CCFireWall]\r\nCCBlackIpList=1.2.3.4\r\nCCHttpReferer=bad.example\r\n");
}

// --- log page ---

class LogPageTest : public PagesTest {
protected:
    // Each log test starts with an ini holding only the head, then writes its log and calls Start
    // itself.
    void SetUp() override {
        PagesTest::SetUp();
        folder.Write("tesvo_cc.ini", kHead);
    }
    void WriteLog(const std::string& bytes) {
        std::filesystem::create_directories(folder.File("log"));
        folder.Write("log/tesvo_cc.log", bytes);
    }
    config::QtLogView* View() { return Find<config::QtLogView>("Text_Log"); }
};

TEST_F(LogPageTest, LoadsTheRecordsWithoutBlankLines) {
    std::string log;
    // Records 0, 25, ..., 225 get an extra blank line, ten in all, which the view drops: 250
    // records remain.
    for (int i = 0; i < 250; ++i) {
        log += "record " + std::to_string(i) + (i % 25 == 0 ? "\r\n\r\n" : "\r\n");
    }
    WriteLog(log);
    Start();
    form->SelectPage(6);
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("250 条"));
    std::string expected;
    for (int i = 0; i < 250; ++i) {
        expected += "record " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(View()->Text(), expected);

    // Lone LFs keep x, y and z in one record, which is given a CRLF of its own at the end; the
    // count is 3: the lead line, the tab line and that record.
    WriteLog("  lead\r\n  \t\r\n\t \t\r\nx\ny\nz\n");
    form->SelectPage(6);
    EXPECT_EQ(View()->Text(), "  lead\r\n\t \t\r\nx\ny\nz\n\r\n");
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("3 条"));
}

TEST_F(LogPageTest, EditedLogIsSavedTrimmedAndKeepsForeignBytes) {
    // The first line's leading bytes must come through the save byte for byte.
    WriteLog("\xD6\xD0\xFF one\r\ntwo\r\nthree\r\n");
    Start();
    form->SelectPage(6);
    config::QtLogView* view = View();
    // Go to the start of "two", select down to the start of "three" and type over it.
    Key(view, Qt::Key_Down, Qt::NoModifier, {});
    Key(view, Qt::Key_Down, Qt::ShiftModifier, {});
    Key(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("新"));
    Key(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    Key(view, Qt::Key_End, Qt::ControlModifier, {});
    Key(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("3 条"));
    Click(Find("Cmd_SaveLog"));
    ExpectSavedOnly();
    // The typed character is stored in the file's code page in place of "two".
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "\xD6\xD0\xFF one\r\n\xD0\xC2\r\nthree\r\n");
    // Backspace joins lines, Delete takes the character after the caret.
    Key(view, Qt::Key_Home, Qt::ControlModifier, {});
    Key(view, Qt::Key_Right, Qt::NoModifier, {});
    Key(view, Qt::Key_Delete, Qt::NoModifier, {});
    Key(view, Qt::Key_Down, Qt::NoModifier, {});
    Key(view, Qt::Key_Home, Qt::NoModifier, {});
    Key(view, Qt::Key_Backspace, Qt::NoModifier, {});
    EXPECT_TRUE(View()->Text().starts_with("\xD6\xD0 one\xD0\xC2\r\nthree")) << View()->Text();
}

// A lone CR is part of its record, as a lone LF is: an unedited log is saved as it was loaded.
TEST_F(LogPageTest, ALoneCarriageReturnStaysInsideItsRecordThroughASave) {
    const std::string log = "one\rstill one\r\ntwo\r\nthree\r\n";
    WriteLog(log);
    Start();
    form->SelectPage(6);
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("3 条"));
    Click(Find("Cmd_SaveLog"));
    ExpectSavedOnly();
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), log);
    form->SelectPage(6);
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("3 条"));
}

// A log far larger than the module ever writes (a sparse file of 64 GiB) is shown only as far as
// the read limit, with a word why, and the start shown is never saved over the whole.
TEST_F(LogPageTest, ALogLargerThanTheReadLimitIsShownCutAndCannotBeSaved) {
    WriteLog("first\r\n");
    const std::string path = folder.File("log/tesvo_cc.log");
    // 64 << 30 bytes is 64 GiB of zeros after "first\r\n", held as a sparse file so little is
    // written to disk.
    ASSERT_EQ(::truncate(path.c_str(), 64ll << 30), 0);
    Start();
    form->SelectPage(6);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
    EXPECT_NE(dialogs.shown[0].text.find("只显示了它的前 101 MB"), std::string::npos)
        << dialogs.shown[0].text;
    const config::LogDocument& doc = View()->Document();
    ASSERT_EQ(doc.LineCount(), 3u);
    EXPECT_EQ(doc.Line(0), "first");
    // 7 is the length of "first\r\n", so the second line holds exactly the bytes left up to
    // kLogReadLimit.
    EXPECT_EQ(doc.Line(1).size(), config::kLogReadLimit - 7);  // the zeros up to the limit, no further
    // Saving is both disabled and refused by the read-only view, and a click on the disabled
    // button shows nothing and leaves the size unchanged.
    EXPECT_FALSE(Find("Cmd_SaveLog")->isEnabled());
    EXPECT_TRUE(View()->IsReadOnly());
    Click(Find("Cmd_SaveLog"));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(path), 64ull << 30);
    // Clearing stays possible, and the emptied log is an ordinary one again.
    dialogs.answers.push_back(MessageAnswer::Yes);
    // The clear empties the file to 0 bytes, and saving is enabled again.
    Click(Find("Cmd_EmptyLog"));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(Find("Cmd_SaveLog")->isEnabled());
}

TEST_F(LogPageTest, ClearingAsksAndEmptiesBoxAndFile) {
    WriteLog("a\r\nb\r\n");
    Start();
    form->SelectPage(6);
    Click(Find("Cmd_EmptyLog"));  // the script answers No
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "确定要清空CC防御日志数据吗？");
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "a\r\nb\r\n");
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("2 条"));
    dialogs.answers.push_back(MessageAnswer::Yes);
    Click(Find("Cmd_EmptyLog"));
    // The first question and this one: a clear that works shows nothing after it.
    EXPECT_EQ(dialogs.shown.size(), 2u);  // no message after a clear that worked
    EXPECT_EQ(View()->Text(), "");
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("0 条"));
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "");
}

TEST_F(LogPageTest, WithoutALogFolderTheBoxIsEmptyAndSavingMakesIt) {
    Start();
    form->SelectPage(6);
    EXPECT_EQ(View()->Text(), "");
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("0 条"));
    // Viewing the page creates no log folder.
    EXPECT_FALSE(folder.Exists("log"));
    // The leading empty lines are dropped and the LF is saved as CRLF; the save also creates the
    // log folder.
    View()->InsertText(QStringLiteral("\n\nhand written\n"));
    Click(Find("Cmd_SaveLog"));
    ExpectSavedOnly();
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "hand written\r\n");
}

TEST_F(LogPageTest, UnstorableCharactersTypedAreNamedBeforeSaving) {
    WriteLog("a\r\n");
    Start();
    form->SelectPage(6);
    // Inserted at the caret, before the existing record.
    View()->InsertText(QStringLiteral("한국어봇\n"));
    Click(Find("Cmd_SaveLog"));  // the script answers No
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
    EXPECT_NE(dialogs.shown[0].text.find("“봇”(U+BD07)"), std::string::npos) << dialogs.shown[0].text;
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "a\r\n");
    dialogs.shown.clear();
    dialogs.answers.push_back(MessageAnswer::Yes);
    Click(Find("Cmd_SaveLog"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "保存完毕！");
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "????\r\na\r\n");
    dialogs.shown.clear();
    // The characters already stored are no longer in the box, so no question comes.
    Click(Find("Cmd_SaveLog"));  // what was stored is not asked about again
    ExpectSavedOnly();
}

TEST_F(LogPageTest, UnstorableCharactersAreAskedAboutAgainWhenTheSaveDidNotHappen) {
    WriteLog("a\r\n");
    Start();
    form->SelectPage(6);
    View()->InsertText(QStringLiteral("한\n"));
    // The file changes after the load, so the save asks twice: about the unstorable characters
    // (Yes) and about overwriting newer records (No).
    WriteLog("a\r\nb\r\n");  // the filter wrote meanwhile
    dialogs.answers = {MessageAnswer::Yes, MessageAnswer::No};
    Click(Find("Cmd_SaveLog"));  // store them as "?", then keep the newer file after all
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "a\r\nb\r\n");
    dialogs.shown.clear();
    // No save happened, so the earlier Yes does not carry over and the characters are named again.
    Click(Find("Cmd_SaveLog"));  // the script answers No
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("“한”(U+D55C)"), std::string::npos) << dialogs.shown[0].text;
}

TEST_F(LogPageTest, AFailedSaveWarnsAndKeepsTheLog) {
    WriteLog("a\r\n");
    ::chmod(folder.File("log/tesvo_cc.log").c_str(), 0444);
    Start();
    form->SelectPage(6);
    // Even a one-character edit must fail to save here, with a warning naming the file.
    View()->InsertText(QStringLiteral("x"));
    Click(Find("Cmd_SaveLog"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
    EXPECT_NE(dialogs.shown[0].text.find(folder.File("log/tesvo_cc.log")), std::string::npos);
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "a\r\n");
}

TEST_F(LogPageTest, ClearingEmptiesTheFileInPlaceSoAWriterThatKeepsItOpenLosesNothing) {
    WriteLog("");
    // The O_APPEND writer is opened before the load and stays open across the clear.
    const int writer = ::open(folder.File("log/tesvo_cc.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "old\r\n", 5), 5);
    Start();
    form->SelectPage(6);
    dialogs.answers.push_back(MessageAnswer::Yes);
    // The file is emptied in place, keeping the writer's open file, so its next append lands in
    // the file the form shows and nothing after the clear is lost.
    Click(Find("Cmd_EmptyLog"));
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "");
    ASSERT_EQ(::write(writer, "after\r\n", 7), 7);
    ::close(writer);
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "after\r\n");
}

TEST_F(LogPageTest, SavingOverRecordsWrittenSinceTheLoadAsksFirst) {
    WriteLog("a\r\n");
    Start();
    form->SelectPage(6);
    View()->InsertText(QStringLiteral("edited "));
    // The file grows after the load, so the save must ask first.
    folder.Write("log/tesvo_cc.log", "a\r\nlater record\r\n");  // the filter writes on
    Click(Find("Cmd_SaveLog"));                                 // the script answers No
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Question);
    EXPECT_NE(dialogs.shown[0].text.find("新的记录"), std::string::npos);
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "a\r\nlater record\r\n");
    dialogs.shown.clear();
    dialogs.answers.push_back(MessageAnswer::Yes);
    Click(Find("Cmd_SaveLog"));
    EXPECT_EQ(dialogs.shown.size(), 2u);
    // Saving over it writes the box's text, so the later record is gone.
    EXPECT_EQ(folder.Read("log/tesvo_cc.log"), "edited a\r\n");
    dialogs.shown.clear();
    // The load point moves to the save, so the same file raises no question.
    Click(Find("Cmd_SaveLog"));  // nothing new since the save: no question
    ExpectSavedOnly();
}

// What a local user who may write the log folder can put there in place of the log, and the words
// of the reason the console gives.
struct HostileLog {
    // Describes the planted thing, for the trace.
    const char* what;
    // Makes the planted thing at the log path, pointing at the secret where it uses one; returns 0
    // when it was made.
    std::function<int(const std::string& log, const std::string& secret)> make;
    // A phrase the console's warning must contain.
    const char* why;
};

// Each entry puts at the log path something other than the folder's own regular file: a symbolic
// link or a second hard link to the secret, a link to /dev/zero, which never ends, or a FIFO.
const HostileLog kHostileLogs[] = {
    {"link to a secret",
     [](const std::string& log, const std::string& secret) { return ::symlink(secret.c_str(), log.c_str()); },
     "符号链接"},
    {"hard link to a secret",
     [](const std::string& log, const std::string& secret) { return ::link(secret.c_str(), log.c_str()); },
     "硬链接"},
    {"link to /dev/zero",
     [](const std::string& log, const std::string&) { return ::symlink("/dev/zero", log.c_str()); },
     "符号链接"},
    {"FIFO", [](const std::string& log, const std::string&) { return ::mkfifo(log.c_str(), 0666); },
     "不是普通文件"},
};

// The log's folder with `hostile` in place of the log; what was planted, to see it left alone.
struct stat PlantLog(const TempFolder& folder, const HostileLog& hostile) {
    // The folder is made anew so a thing planted in an earlier round does not make the next make()
    // fail.
    std::filesystem::remove_all(folder.File("log"));
    std::filesystem::create_directories(folder.File("log"));
    struct stat planted {};
    // EXPECT rather than ASSERT, since the function returns a value.
    EXPECT_EQ(hostile.make(folder.File("log/tesvo_cc.log"), folder.File("secret")), 0);
    EXPECT_EQ(::lstat(folder.File("log/tesvo_cc.log").c_str(), &planted), 0);
    return planted;
}

// The secret is unchanged and the log path is still the same inode and type, so nothing was
// written through, replaced or truncated.
void ExpectLeftAlone(const TempFolder& folder, const struct stat& planted) {
    EXPECT_EQ(folder.Read("secret"), "root only\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.File("log/tesvo_cc.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, planted.st_ino);
    EXPECT_EQ(st.st_mode, planted.st_mode);
}

TEST_F(LogPageTest, ALogThatIsNoRegularFileOfItsOwnIsNeitherShownNorSavedOverNorCleared) {
    Start();
    folder.Write("secret", "root only\r\n");
    for (const HostileLog& hostile : kHostileLogs) {
        SCOPED_TRACE(hostile.what);
        const struct stat planted = PlantLog(folder, hostile);
        dialogs.shown.clear();
        // Choosing the page loads the log, which must refuse the planted file.
        form->SelectPage(6);
        EXPECT_EQ(View()->Text(), "");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
        EXPECT_NE(dialogs.shown[0].text.find("无法读取日志文件"), std::string::npos);
        EXPECT_NE(dialogs.shown[0].text.find(hostile.why), std::string::npos) << dialogs.shown[0].text;
        EXPECT_FALSE(Find("Cmd_SaveLog")->isEnabled());
        // A click on the disabled save button shows no dialog.
        Click(Find("Cmd_SaveLog"));
        EXPECT_EQ(dialogs.shown.size(), 1u);
        dialogs.answers.push_back(MessageAnswer::Yes);
        Click(Find("Cmd_EmptyLog"));
        // Clearing must refuse the planted file too and say why.
        ASSERT_EQ(dialogs.shown.size(), 3u);  // the question, then why nothing was cleared
        EXPECT_EQ(dialogs.shown[2].icon, MessageIcon::Warning);
        EXPECT_NE(dialogs.shown[2].text.find(hostile.why), std::string::npos) << dialogs.shown[2].text;
        EXPECT_FALSE(Find("Cmd_SaveLog")->isEnabled());  // nor can the empty box be saved over it
        ExpectLeftAlone(folder, planted);
    }
}

TEST_F(LogPageTest, ALogSwappedAfterTheLoadIsNotSavedOver) {
    Start();
    folder.Write("secret", "root only\r\n");
    for (const HostileLog& hostile : kHostileLogs) {
        SCOPED_TRACE(hostile.what);
        std::filesystem::remove_all(folder.File("log"));
        // A normal log is loaded first, and the swap happens only between the load and the save.
        WriteLog("a\r\n");
        form->SelectPage(6);
        ASSERT_EQ(View()->Text(), "a\r\n");
        const struct stat planted = PlantLog(folder, hostile);
        dialogs.shown.clear();
        Click(Find("Cmd_SaveLog"));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Warning);
        EXPECT_NE(dialogs.shown[0].text.find(hostile.why), std::string::npos) << dialogs.shown[0].text;
        ExpectLeftAlone(folder, planted);
    }
}

// The font has no picture for a control character: drawing one would draw its missing-glyph box.
// A lone LF and a lone CR each get a mark of their own.
TEST(QtLogView, ALoneLineFeedOrCarriageReturnIsMarkedNotDrawnAsAMissingGlyph) {
    const struct {
        const char* line;
        char16_t picture;
    } cases[] = {{"\n", 0x240A}, {"\r", 0x240D}};
    QImage marks[2];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        config::QtLogView view;
        view.resize(200, 80);
        // The line plus CRLF makes two document lines: one holding the lone LF or CR, and an empty
        // one after it.
        view.AppendLines(std::string(cases[i].line) + "\r\n");
        ASSERT_EQ(view.Document().LineCount(), 2u);
        // What the view drew, as plain RGB pixels for comparison.
        const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // What drawing the control picture with the box's font and colours gives, at the first cell.
        const QFontMetrics metrics(view.font());
        // The drawing is taken to start 3 pixels in from the viewport's corner, so the first
        // character cell starts there.
        const int margin = 3;
        QImage missing(shown.size(), QImage::Format_RGB32);
        missing.fill(view.palette().color(QPalette::Base));
        {
            QPainter painter(&missing);
            painter.setFont(view.font());
            painter.setPen(view.palette().color(QPalette::Text));
            // U+240A and U+240D are the Unicode control pictures for line feed and carriage
            // return, drawn as a plain character would be.
            painter.drawText(QPointF(margin, margin + metrics.ascent()), QString(QChar(cases[i].picture)));
        }
        const QRect cell(margin, margin, metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
        const QRgb background = view.viewport()->palette().color(QPalette::Window).rgb();
        bool inked = false;
        bool differs = false;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // inked shows something was drawn in the cell; differs shows it is not the font's
                // drawing of the control picture.
                inked = inked || shown.pixel(x, y) != background;
                differs = differs || shown.pixel(x, y) != missing.pixel(x, y);
            }
        }
        EXPECT_TRUE(inked);
        EXPECT_TRUE(differs);
        marks[i] = shown.copy(cell);
    }
    // The LF mark and the CR mark must look different from each other.
    EXPECT_NE(marks[0], marks[1]);
}

// A shell whose yield runs a nested event: the user choosing the log page again mid-load.
class ReenteringShell : public testing_support::FakeShell {
public:
    using FakeShell::FakeShell;
    // The base Yield runs first; the hook is moved out and cleared before it is called, so a Yield
    // inside the nested call does not run it again.
    void Yield() override {
        FakeShell::Yield();
        if (onYield) {
            auto once = std::move(onYield);
            onYield = nullptr;
            once();
        }
    }
    std::function<void()> onYield;
};

TEST_F(LogPageTest, ASecondLoadDuringTheFirstDoesNotInterleave) {
    std::string log;
    // 40000 lines make the log long enough for the load to yield part way.
    for (int i = 0; i < 40000; ++i) {
        log += "line " + std::to_string(i) + " of a log that takes several steps to read\r\n";
    }
    WriteLog(log);
    ReenteringShell reentering(folder.Path());
    // The fixture's form is destroyed before its services are replaced, then rebuilt on the
    // reentering shell.
    form.reset();
    services = std::make_unique<testing_support::WindowServices>(reentering, dialogs, http);
    form = std::make_unique<app::FormMain>(services->Get());
    ASSERT_EQ(form->Form_Load(), app::FormMain::LoadOutcome::ShowWindow);
    bool nested = false;
    // Runs on the first yield of the outer load, choosing the log page again from inside it.
    reentering.onYield = [&] {
        nested = true;
        // While the first load is running, its box can't be saved over the file.
        EXPECT_FALSE(Find("Cmd_SaveLog")->isEnabled());
        form->SelectPage(6);
    };
    // The outer load is interrupted by the nested one; the box must end with the whole log exactly
    // once, not two loads mixed, and saving enabled again.
    form->SelectPage(6);
    EXPECT_TRUE(nested);
    EXPECT_EQ(View()->Text(), log);
    EXPECT_EQ(Label("Label_LogCount"), QStringLiteral("40000 条"));
    EXPECT_TRUE(Find("Cmd_SaveLog")->isEnabled());
}

}  // namespace
