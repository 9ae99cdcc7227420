// The baseline of the start-up benchmark: an empty Qt Widgets window of the console's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(673, 441);
    window.show();
    return QApplication::exec();
}
