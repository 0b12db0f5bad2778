// tavlo-render-icons: writes the application icon as OUTDIR/<size>/tavlo.png for each size, drawn by
// the same painter as the window's icon. Build-time only.
#include "app/views/Symbols.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavlo-render-icons OUTDIR SIZE...\n");
        return 2;
    }
    QDir out(argv[1]);
    for (int i = 2; i < argc; ++i) {
        int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024 || !out.mkpath(QString::number(size)) ||
            !tavlo::Symbols::appIcon(size).save(out.filePath(QString::number(size) + "/tavlo.png"), "PNG")) {
            std::fprintf(stderr, "tavlo-render-icons: cannot write the %s pixel icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
