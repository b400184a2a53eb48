// The patch of the selected file as a list: numbered monospaced rows drawn by a delegate, only those in view,
// between 180 and 360 pixels high. A click on a line, or Enter on the keyboard's line, picks that line and
// its side for the next review comment; the arrows move and pick; a metadata line picks nothing. Ctrl+C
// copies the keyboard's line as it stands in the patch.
#pragma once

#include "review/DiffFilePatch.hpp"

#include <QListView>

#include <functional>
#include <optional>

namespace tolvarine {

class DiffPatchLineDelegate;
class DiffPatchModel;

class DiffPatchView : public QListView {
    Q_OBJECT

public:
    static constexpr int minimumListHeight = 180;
    static constexpr int maximumListHeight = 360;

    /// `pick` is called with every line the user picks (never a metadata line).
    explicit DiffPatchView(std::function<void(const DiffPatchLine&)> pick, QWidget* parent = nullptr);

    /// Shows `patch` (none: no rows); an equal patch changes nothing. The same file's patch read again keeps
    /// the place the list was scrolled to and the keyboard's row, as far as the new patch reaches.
    void setPatch(const std::optional<DiffFilePatch>& patch);
    DiffPatchModel* patchModel() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pickRow(int row);
    void fitToPatch();
    void retranslate();

    std::function<void(const DiffPatchLine&)> m_pick;
    DiffPatchModel* m_model;
    DiffPatchLineDelegate* m_delegate;
};

}  // namespace tolvarine
