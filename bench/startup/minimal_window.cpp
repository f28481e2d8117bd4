// The smallest Qt Widgets program that shows a window with text: what any window of ours pays
// before the user sees it.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("柯梵.云渲染客户端"), &window));
    window.resize(420, 320);
    window.show();
    return app.exec();
}
