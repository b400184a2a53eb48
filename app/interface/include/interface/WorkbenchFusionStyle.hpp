// Fusion as the workbench draws it, in its forced light and dark appearances (and in the system one where that
// is Fusion too). Three things differ from Fusion's own drawing:
// - An editable field (line edit, text edit, spin box, editable combo box) shows its bounds on every
//   background of the palette: Fusion outlines it in a shade of the window colour, which vanishes against the
//   base colour of a dark card; here the outline is the palette's field border (WorkbenchStyle::fieldBorder).
// - The keyboard focus shows as a ring two pixels wide of a colour that stands 3:1 from every face it is drawn on
//   (WorkbenchStyle::focusMark). A text field's ring is its outline and the line inside it: Fusion outlines a focused
//   line edit in the accent with a faint line inside, and a text editor not at all (its caret alone told); a text
//   editor's frame is two pixels wide for it. A stepper has a text field's ring (its field is a label that selects
//   nothing, no text to show a caret in). The ring of a button, a picker, a tool button or an item stands in
//   place of Fusion's marks: the outline of the accent that a focused button shared with the default button (so the
//   two looked alike), and the faint tint (about 1.2:1 on the dark window) of the others. The outline of the accent
//   is the default button's alone.
// - A picker, stepper or slider with the focus (which takes the wheel) shows it however it got it: Fusion shows it
//   only once the keyboard has moved the focus, so a picker clicked and left showed none.
// And two things differ in how pictures are read: the extension arrow of a menu or tool bar is read when first
// drawn, not when the bar is made (before the window's first frame), and a group box's frame is not read at all
// (reading Fusion's picture by name loads every image format plugin): it is drawn, a faint sunken card with a
// hairline edge, where Fusion places its frame.
// And a scroll bar taller than a band of the raster painter's fills is drawn a band at a time, as Fusion draws
// it whole, so that its fills stay on the GUI thread (see drawInBands).
#pragma once

#include <QImage>
#include <QPalette>
#include <QProxyStyle>

#include <functional>
#include <unordered_map>

namespace tolvarine {

class WorkbenchFusionStyle : public QProxyStyle {
    Q_OBJECT

public:
    WorkbenchFusionStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    /// `palette` with a window colour from which Fusion's outline comes out as the field border, the same
    /// palette (and cache key, which Fusion's pixmap cache keys its pictures by) for the same palette.
    QPalette fieldPalette(const QPalette& palette) const;

    /// What `draw` paints within `rect`, drawn a band at a time, each short enough that the raster painter fills
    /// it on this thread. `draw` paints with the painter it is given.
    void drawInBands(const QRect& rect, QPainter* painter, const std::function<void(QPainter*)>& draw) const;

    /// Over a field's frame as Fusion draws it: with the focus, a ring of the accent two pixels wide; without it,
    /// a text editor's second line of its frame in the text's background.
    static void drawFocusRing(const QStyleOption& option, QPainter& painter, bool textEditor);
    /// The keyboard focus's mark on a button, a tool button or an item: a ring two pixels wide of the focus colour
    /// (WorkbenchStyle::focusMark), its outer edge on `outer`.
    static void drawFocusMark(QPainter& painter, const QRect& outer, const QPalette& palette);

    /// A group box's frame, below its title.
    void drawGroupBoxFrame(const QStyleOption& option, QPainter& painter, const QWidget* widget) const;

    mutable std::unordered_map<qint64, QPalette> m_fieldPalettes;
    /// The picture each band is drawn into, kept for the next scroll bar of its size.
    mutable QImage m_band;
};

}  // namespace tolvarine
