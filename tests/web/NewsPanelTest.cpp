#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QTextDocument>
#include <functional>
#include <regex>

#include "app/FormMain.h"
#include "common/Text.h"
#include "platform/posix/CurlHttpClient.h"
#include "support/FakeShell.h"
#include "support/OfflineHttpClient.h"
#include "support/ScriptedDialogs.h"
#include "support/TempFolder.h"
#include "support/VendorStandIn.h"
#include "support/WindowServices.h"
#include "web/NewsPanel.h"

namespace {

using testing_support::VendorStandIn;
using Behaviour = VendorStandIn::Behaviour;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

std::string Gbk(const std::string& utf8) {
    return common::Utf8ToCp936(utf8);
}

std::string Record(const std::string& url, const std::string& title, const std::string& time) {
    return "news_url=" + url + "|news_title=" + title + "|news_addtime=" + time + "|";
}

std::string DaysAgo(int days) {
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    localtime_r(&then, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The real window over real loopback HTTP: the news and the address come from the stand-in.
class NewsPanelTest : public ::testing::Test {
protected:
    testing_support::TempFolder folder{"program"};
    testing_support::FakeShell shell{folder.Path()};
    testing_support::ScriptedDialogs dialogs;
    VendorStandIn service;
    testing_support::ScopedVendorHost host{service.Host()};
    platform::posix::CurlHttpClient http{{500, 1000, 1 << 20}};
    std::unique_ptr<testing_support::WindowServices> services;  // outlives the window
    std::unique_ptr<app::FormMain> form;

    void SetUp() override {
        folder.Write("tesvo_cc.so", "MZ");
        folder.Write("tesvo_cc.ini", "[System]\r\nVersion=1.0.2\r\n");
        service.Serve("/api/api_getip.asp", {"[203.0.113.9]"});
    }

    void Start(platform::HttpClient& client) {
        services = std::make_unique<testing_support::WindowServices>(shell, dialogs, client);
        form = std::make_unique<app::FormMain>(services->Get());
        ASSERT_EQ(form->Form_Load(), app::FormMain::LoadOutcome::ShowWindow);
        form->show();
    }
    void Start() { Start(http); }

    // Runs the window's events until `done` holds; false when it did not within `ms`.
    static bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    bool RunUntilNewsShown() {
        return RunUntil([this] { return !form->News().Timer_Once.isActive(); });
    }

    QLabel* Label(const QString& name) const {
        auto* label = form->findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name.toStdString();
        return label;
    }
    QLabel* News(int i) const { return Label(QStringLiteral("lbNewslt%1").arg(i)); }
    QLabel* Status() const { return Label(QStringLiteral("LbNews")); }
    static QColor Colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    // The text a tooltip shows.
    static QString Shown(const QString& toolTip) {
        QTextDocument document;
        document.setHtml(toolTip);
        return document.toPlainText();
    }

    static void Send(QWidget* widget, QEvent::Type type) {
        const QPointF at(3, 3);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
};

TEST_F(NewsPanelTest, FiveItemsAreShownWithTheRecentFirstInRed) {
    std::string reply;
    const char* titles[] = {"新版本发布", "防御规则更新说明", "如何设置白名单", "服务器安全指南", "常见问题"};
    for (int i = 0; i < 5; ++i) {
        reply += "##" + Record("http://www.tesvo.example/n/" + std::to_string(i), titles[i],
                               DaysAgo(i == 0 ? 2 : 20 + i));
    }
    service.Serve("/ad/news.asp", {Gbk(reply)});
    Start();
    EXPECT_TRUE(News(0)->isHidden());  // hidden until the reply arrives
    ASSERT_TRUE(RunUntilNewsShown());

    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(News(i)->isVisible()) << i;
        EXPECT_EQ(News(i)->text(), QStringLiteral("¤ ") + QString::fromUtf8(titles[i]));
        EXPECT_TRUE(News(i)->font().underline());
        EXPECT_EQ(News(i)->font().pointSize(), 10);
    }
    EXPECT_EQ(Shown(News(1)->toolTip()), QStringLiteral(" 防御规则更新说明 [") +
                                             QString::fromStdString(DaysAgo(21).substr(0, 10)) +
                                             QStringLiteral("]"));
    EXPECT_EQ(Colour(News(0)), kRed);
    EXPECT_EQ(Colour(News(1)), kGreen);
    EXPECT_EQ(Status()->text(), QStringLiteral("系统信息"));

    // The one news request, as the service receives it.
    const auto requests = service.Requests();
    ASSERT_FALSE(requests.empty());
    const auto& news = requests.front();
    EXPECT_TRUE(
        std::regex_match(news.line, std::regex(R"(GET /ad/news\.asp\?rnum=(0|[1-9][0-9]{0,2}) HTTP/1\.1)")))
        << news.line;
    EXPECT_EQ(news.Header("User-Agent"), Gbk("Tesvo_CC_Ad_[TesvoCC防御系统Ver1.0.2]"));
    EXPECT_EQ(news.Header("Referer"), "http://" + service.Host() + "/");
    EXPECT_EQ(news.Header("Cache-Control"), "no-cache");

    // The address lookup answers in the background, into the processor chart's title.
    EXPECT_TRUE(RunUntil([this] { return form->News().PublicAddress() == "203.0.113.9"; }));
    EXPECT_EQ(Label(QStringLiteral("Label_ShowTitle"))->text(),
              QStringLiteral("IIS的CPU使用曲线图[203.0.113.9]"));
}

TEST_F(NewsPanelTest, HoverColoursAndClicksOpenOnlyWebAddresses) {
    service.Serve("/ad/news.asp", {Gbk("##" + Record("http://www.tesvo.example/a", "A", DaysAgo(30)) + "##" +
                                       Record("file:///etc/passwd", "B", DaysAgo(30)) + "##" +
                                       Record("https://www.tesvo.example/c", "C", DaysAgo(30)))});
    Start();
    ASSERT_TRUE(RunUntilNewsShown());
    EXPECT_TRUE(News(3)->isHidden());

    Send(News(1), QEvent::MouseMove);
    EXPECT_EQ(Colour(News(1)), kRed);
    EXPECT_EQ(Colour(News(0)), kGreen);
    EXPECT_EQ(Colour(News(2)), kGreen);
    // Labels 3 and 4 have no item: the test of their item fails, which the status line tells.
    EXPECT_EQ(Status()->text(), QStringLiteral("发生错误,网络数据获取失败"));
    EXPECT_TRUE(Shown(Status()->toolTip()).startsWith(QStringLiteral("发生错误:")));

    for (int i = 0; i < 3; ++i) {
        Send(News(i), QEvent::MouseButtonPress);
        Send(News(i), QEvent::MouseButtonRelease);
    }
    EXPECT_EQ(shell.openedAddresses,
              (std::vector<std::string>{"http://www.tesvo.example/a", "https://www.tesvo.example/c"}));
}

TEST_F(NewsPanelTest, MarkupFromTheServiceIsShownAsText) {
    const std::string image = "x<img src=\"/etc/hosts\" width=10000 height=10000>";
    std::string breaks = "y";
    for (int i = 0; i < 2000; ++i) {
        breaks += "<br>";
    }
    service.Serve("/ad/news.asp", {Gbk("##" + Record("http://x/a", image, DaysAgo(30)) + "##" +
                                       Record("http://x/b", breaks, DaysAgo(30)))});
    service.Serve("/api/api_getip.asp", {"[<b>" + std::string(500, '9') + "</b>]"});
    Start();
    ASSERT_TRUE(RunUntilNewsShown());
    for (QLabel* label : form->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_TRUE(News(0)->text().startsWith(QStringLiteral("¤ x<img")));
    EXPECT_TRUE(Shown(News(0)->toolTip()).startsWith(QStringLiteral(" ") + QString::fromStdString(image)));
    EXPECT_TRUE(Shown(News(1)->toolTip()).startsWith(QStringLiteral(" y<br><br>")));

    // The chart title shows no more of the reply than an address can be.
    ASSERT_TRUE(RunUntil([this] { return !form->News().PublicAddress().empty(); }));
    // Wider than its label: shown with an ellipsis, the whole of it as the tooltip.
    EXPECT_EQ(Label(QStringLiteral("Label_ShowTitle"))->toolTip(),
              QStringLiteral("IIS的CPU使用曲线图[<b>") + QString(42, QLatin1Char('9')) + QStringLiteral("]"));
}

TEST_F(NewsPanelTest, BadRepliesGiveTheDesignedResult) {
    std::string manySeparators = "##" + Record("http://x/", "A", "2010-5-1 1:00");
    for (int i = 0; i < 300; ++i) {
        manySeparators += "##";
    }
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    struct Case {
        const char* what;
        VendorStandIn::Reply reply;
        QString first;  // caption of label 0 afterwards
    };
    const Case cases[] = {
        {"empty", {""}, QStringLiteral("新闻1")},
        {"reset", {"", Behaviour::Reset}, QStringLiteral("新闻1")},
        {"never answers", {"", Behaviour::Silent}, QStringLiteral("新闻1")},
        {"longer than the limit", {std::string((1 << 20) + 1, 'x')}, QStringLiteral("新闻1")},
        {"more than 255 separators", {manySeparators}, QStringLiteral("新闻1")},
        {"capital keys", {"##NEWS_URL=u|news_title=A|news_addtime=2010-5-1 1:00|"}, QString()},
        {"error page", {"<html>500</html>", Behaviour::Answer, "500 Internal Server Error"}, QString()},
        {"binary", {binary}, QString()},
        {"cut in a character",
         {"##" + Gbk(Record("http://x/", "系统", "2010-5-1 1:00")) + "\xCF"},
         QStringLiteral("¤ 系统")},
        {"unreadable time", {"##" + Record("http://x/", "A", "yesterday")}, QStringLiteral("¤ A")},
    };
    for (const Case& c : cases) {
        service.Serve("/ad/news.asp", c.reply);
        Start();
        ASSERT_TRUE(RunUntilNewsShown()) << c.what;
        EXPECT_TRUE(News(0)->isVisible()) << c.what;
        EXPECT_EQ(News(0)->text(), c.first) << c.what;
        EXPECT_NE(Colour(News(0)), kRed) << c.what;
        form.reset();
    }
}

TEST_F(NewsPanelTest, TheRequestWaitsForTheFirstFrameOrTheFirstTick) {
    service.Serve("/ad/news.asp",
                  {Gbk("##" + Record("http://www.tesvo.example/n/1", "新版本发布", DaysAgo(2)))});
    services = std::make_unique<testing_support::WindowServices>(shell, dialogs, http);
    form = std::make_unique<app::FormMain>(services->Get());
    ASSERT_EQ(form->Form_Load(), app::FormMain::LoadOutcome::ShowWindow);
    EXPECT_TRUE(service.Requests().empty());  // nothing of the network before the window is up
    // Never shown, so never drawn: the news timer's first tick sends it.
    ASSERT_TRUE(RunUntilNewsShown());
    EXPECT_FALSE(service.Requests().empty());
    EXPECT_EQ(News(0)->text(), QStringLiteral("¤ 新版本发布"));
}

TEST_F(NewsPanelTest, WithoutAnyNetworkTheWindowOpensAndSaysSo) {
    testing_support::OfflineHttpClient offline;
    Start(offline);
    ASSERT_TRUE(RunUntil([this] { return Status()->text() == QStringLiteral("网络连接失败.."); }));
    EXPECT_TRUE(form->News().Timer_Once.isActive());  // it keeps ticking, every 2 seconds
    EXPECT_EQ(form->News().Timer_Once.interval(), 2000);
    EXPECT_TRUE(News(0)->isHidden());
    EXPECT_TRUE(form->News().PublicAddress().empty());
    EXPECT_EQ(Label(QStringLiteral("Label_ShowTitle"))->text(), QStringLiteral("IIS的CPU使用曲线图"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(NewsPanelTest, AServiceThatNeverAnswersLeavesTheWindowResponsive) {
    service.Serve("/ad/news.asp", {"", Behaviour::Silent});
    service.Serve("/api/api_getip.asp", {"", Behaviour::Silent});
    Start();
    // While the request is outstanding the timer keeps ticking and the status line says so.
    ASSERT_TRUE(RunUntil([this] { return Status()->text() == QStringLiteral("系统信息"); }));
    EXPECT_TRUE(News(0)->isHidden());
    // The time-out completes the request like a failure: the design captions.
    ASSERT_TRUE(RunUntilNewsShown());
    EXPECT_EQ(News(4)->text(), QStringLiteral("新闻5"));
    EXPECT_TRUE(News(4)->isVisible());
    // The silent lookup ends at its time-out too: the title without an address and without brackets.
    bool titled = false;
    QObject::connect(&form->News(), &web::NewsPanel::chartTitleReady,
                     [&titled](const QString&) { titled = true; });
    EXPECT_TRUE(RunUntil([&titled] { return titled; }));
    EXPECT_EQ(Label(QStringLiteral("Label_ShowTitle"))->text(), QStringLiteral("IIS的CPU使用曲线图"));
}

}  // namespace
