// Draws the window's unchanging pictures into OUTDIR as NAME.rgb32, for the build to carry them in
// the program (app/Predrawn.h). Runs offscreen with the console's own font substitution.
//   tesvo_predraw OUTDIR
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "app/Predrawn.h"
#include "ui/QtStyle.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tesvo_predraw OUTDIR\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    ui::SubstituteSongFamily();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tesvo_predraw: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const app::predrawn::Drawing& drawing : app::predrawn::Drawings()) {
        const QString path = out.filePath(drawing.name + QLatin1String(app::predrawn::kCarriedSuffix));
        const QByteArray bytes = app::predrawn::Carriable(drawing.draw());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
            std::fprintf(stderr, "tesvo_predraw: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
