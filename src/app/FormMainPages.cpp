/*
 * Builds each configuration and log page the first time it is needed, then loads its contents.
 * BuildPage creates the page object for a menu index once, recording it in pageBuilt_. It then
 * hardens the text controls of that index's picture set. The Load methods forward to those page
 * objects, so they depend on BuildPage having created them. The white-list, black-list and spider
 * pages share the ListPage type and differ only in the layout description passed in.
 */
#include "app/FormMain.h"
#include "config/ConfigTexts.h"
#include "config/ListPage.h"
#include "config/LogPage.h"
#include "config/RulePage.h"

// The pages of the filter's configuration and log, and their loaders.
namespace app {

void FormMain::BuildPage(int index) {
    namespace texts = config::texts;
    namespace keys = config::keys;
    // A page's controls are made when it is first chosen: nobody sees them before, and the window
    // comes up sooner without them.
    auto& built = pageBuilt_.at(static_cast<std::size_t>(index));
    if (built) {
        return;
    }
    // The flag is set before the switch, so an index with no page (the default case) is also
    // marked, and later calls for it return at once.
    built = true;
    switch (index) {
        case 2:
            rulePage_ = new config::RulePage(PictureSet(2), ini_, services_.dialogs);
            break;
        case 3:
            // Each row gives, in order, a label name, a caption, a count label, a text box, a
            // default text and its ini key; this page has a URL row and an IP row.
            whiteListPage_ = new config::ListPage(PictureSet(3),
                                                  {"Frame6",
                                                   texts::WhiteFrame,
                                                   {{"Label1", texts::WhiteUrl, "Label_UrlWhiteCount",
                                                     "Text_WhiteUrl", "localhost", keys::CCWhiteList},
                                                    {"Label14", texts::WhiteIp, "Label_IpWhiteCount",
                                                     "Text_WhiteIP", "127.0.0.1", keys::CCWhiteIpList}},
                                                   {0, 1},
                                                   {0, 1},
                                                   "Cmd_SaveWhite"},
                                                  ini_, services_.dialogs);
            break;
        case 4:
            blackListPage_ = new config::ListPage(
                PictureSet(4),
                {"Frame7",
                 texts::BlackFrame,
                 {{"Label16", texts::RefererUrl, "Label_UrlRefererWhiteCount", "Text_RefererUrl", "",
                   keys::CCHttpReferer},
                  {"Label15", texts::BlackIp, "Label_IpBlackCount", "Text_BlackIP", "", keys::CCBlackIpList}},
                 {1, 0},
                 {1, 0},
                 "Cmd_SaveBlack"},
                ini_, services_.dialogs);
            break;
        case 5:
            // No frame name and an empty caption, and only one row.
            spiderPage_ = new config::ListPage(
                PictureSet(5),
                {nullptr,
                 {},
                 {{"Label17", texts::Spiders, "Label_SpiderCount", "Text_Spiders", "baidu", keys::CCSpiders}},
                 {0},
                 {0},
                 "Cmd_SaveSpiders"},
                ini_, services_.dialogs);
            break;
        case 6:
            logPage_ = new config::LogPage(PictureSet(6), paths_, services_.shell, services_.dialogs);
            break;
        default:
            return;
    }
    // Only a page created above reaches this line, because the default case returns first; the
    // hardening therefore runs once per page, after its controls exist.
    HardenTextControls(PictureSet(index));
}

void FormMain::LoadRuleSettings() {
    // Each loader dereferences its page pointer, so BuildPage must already have run for the
    // matching index: 2 here, then 3, 4, 5 and 6 below.
    rulePage_->LoadRuleSettings();
}

void FormMain::LoadWhiteLists() {
    whiteListPage_->Load();
    whiteListPage_->Recount();
}

void FormMain::LoadBlackLists() {
    blackListPage_->Load();
    blackListPage_->Recount();
}

void FormMain::LoadSpiders() {
    spiderPage_->Load();
    spiderPage_->Recount();
}

void FormMain::LoadDefenseLog() {
    logPage_->LoadDefenseLog();
}

}  // namespace app
