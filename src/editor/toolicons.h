#pragma once
// The workbench's own tool-bar pictures.  Each is an SVG (src/editor/icons); the sizes
// the tool bar shows it at (20 pixels, 40 on a screen of twice the density) are also
// kept drawn ahead of time as PNG files (src/editor/icons/prepared, written by the
// prepared-icons target from the SVGs), so that the first window neither loads the SVG
// icon engine nor draws the pictures.  Any other size, and anything else asked of the
// picture, comes from the SVG, loaded the first time it is needed.  The pictures are
// the same either way (tests/editor/test_toolicons compares them).
#include <QIcon>
#include <QList>
#include <QString>

// The picture of that name (e.g. "run" for icons/run.svg).
QIcon OwnToolIcon(const QString &name);
// The sizes drawn ahead of time, in device pixels.
QList<int> PreparedIconSizes();
// Where the SVG and the picture drawn ahead of time at a size are kept (resources).
QString OwnIconSvgPath(const QString &name);
QString PreparedIconPath(const QString &name, int size);
