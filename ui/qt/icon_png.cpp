// Writes the program's icon as a PNG of SIZE x SIZE pixels for the desktop's icon theme.
// Each pixel of the 32 x 32 picture becomes a square block, so larger sizes stay sharp.
// Usage: quorvane_icon_png SIZE FILE
#include <cstdio>
#include <cstdlib>

#include <QImage>

namespace {
#include "ui/quorvane.xpm"
}  // namespace

int main(int argc, char* argv[]) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size <= 0) {
        std::fprintf(stderr, "usage: quorvane_icon_png SIZE FILE\n");
        return 2;
    }
    const QImage icon(QuorvaneIconXpm);
    if (icon.isNull() ||
        !icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
             .save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "quorvane_icon_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
