#pragma once

#include <QObject>

class QLabel;
class QWidget;

namespace app {

class QtActiveLabel;

/// The introduction page's texts and link, and the usage notes beside the system page's frame.
class IntroPage : public QObject {
    Q_OBJECT

public:
    /// Places the labels on the introduction page and on the system page.
    IntroPage(QWidget* introPage, QWidget* systemPage);

    /// Writes the four captions that start-up puts in place of the design captions.
    void LoadIntroduction();

signals:
    /// A press on one of the two large texts: the window should follow the mouse.
    void dragRequested(Qt::MouseButton button);
    /// A click on the "more software" link.
    void siteRequested();

private:
    QLabel* aboutTitle_;
    QtActiveLabel* about_;
    QtActiveLabel* about2_;
    QtActiveLabel* getUrl_;
    QLabel* aboutSystem_;
};

}  // namespace app
