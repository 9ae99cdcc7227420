#pragma once

#include <QImage>
#include <QObject>
#include <future>

#include "ui/Page.h"
#include "ui/QtActiveLabel.h"

class QLabel;
class QWidget;

namespace app {

/// The introduction page: its texts and the "more software" link. The news panel beside them is
/// the window's own, built into the same area.
class IntroPage : public QObject, public ui::Page {
    Q_OBJECT

public:
    /// The long introduction as start-up shows it, for drawing ahead (ui::DrawSpacedText).
    static ui::SpacedText AboutAhead(qreal pixelRatio);

    /// `preparedAbout`: the picture of AboutAhead, if it is drawn ahead.
    explicit IntroPage(ui::PreparedText preparedAbout = {});

    void Build(QWidget* area) override;
    /// Choosing the page again changes nothing: its texts are written once, at start-up.
    void Load() override {}

    /// Writes the three captions that start-up puts in place of the design captions.
    void LoadIntroduction();

Q_SIGNALS:
    /// A press on one of the two large texts: the window should follow the mouse.
    void dragRequested(Qt::MouseButton button);
    /// A click on the "more software" link.
    void siteRequested();

private:
    ui::PreparedText preparedAbout_;
    QLabel* aboutTitle_ = nullptr;
    ui::QtActiveLabel* about_ = nullptr;
    ui::QtActiveLabel* about2_ = nullptr;
    ui::QtActiveLabel* getUrl_ = nullptr;
};

}  // namespace app
