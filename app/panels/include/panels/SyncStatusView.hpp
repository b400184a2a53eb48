// The cloud access panel ("Advanced Cloud Sync"): the record service's endpoint, the project id and the
// project secret of the manual, signed upload, in a credential group collapsed at first; saving them and
// syncing the current task; and the project's sync rows. The fields stand side by side from 760 points of
// content width on and one above the other below, the width being the one the column was given (never its
// own size hint), so the arrangement cannot flip back and forth. Whether a credential is available is the
// controller's kept answer: a repaint never asks the keyring; activating the window asks it again.
#pragma once

#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"
#include "sync/CloudAccessConfigurationLayout.hpp"
#include "sync/SyncRecord.hpp"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace tolvarine {

class ElidingLabel;
class SectionPanel;
class StatusRow;
class SymbolLabel;
class WorkbenchSecureField;

/// One sync row: the entity and its status, the destination, the last attempt when there was one, the notes.
class SyncRecordBlock : public QWidget {
    Q_OBJECT

public:
    explicit SyncRecordBlock(QWidget* parent = nullptr);
    void show(const SyncRecord& record);

    StatusRow* status() const { return m_status; }
    ElidingLabel* destination() const { return m_destination; }
    ElidingLabel* lastAttempt() const { return m_lastAttempt; }
    ElidingLabel* notes() const { return m_notes; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showLastAttempt();

    std::optional<Date> m_attempt;
    StatusRow* m_status;
    ElidingLabel* m_destination;
    ElidingLabel* m_lastAttempt;
    ElidingLabel* m_notes;
};

class SyncStatusView : public PanelView {
    Q_OBJECT

public:
    explicit SyncStatusView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The last measured width of the content column (0 before the first measurement).
    double availableContentWidth() const { return m_availableContentWidth; }
    CloudAccessConfigurationLayout layout() const { return CloudAccessConfigurationLayout(m_availableContentWidth); }
    /// Takes a measured width of the content column, as its resize does.
    void setAvailableContentWidth(double width);
    bool showingProjectCredentials() const { return m_showingProjectCredentials; }

    SectionPanel* frame() const { return m_frame; }
    QWidget* contentColumn() const { return m_column; }
    QToolButton* disclosure() const { return m_disclosure; }
    QWidget* credentialGroup() const { return m_group; }
    QWidget* fields() const { return m_fields; }
    QLineEdit* endpointField() const { return m_endpoint; }
    QLineEdit* projectField() const { return m_project; }
    WorkbenchSecureField* secretField() const { return m_secret; }
    QWidget* statusAndActions() const { return m_actions; }
    StatusRow* configurationRow() const { return m_configuration; }
    StatusRow* credentialRow() const { return m_credential; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* syncButton() const { return m_sync; }
    SymbolLabel* guidance() const { return m_guidance; }
    std::vector<SyncRecordBlock*> recordBlocks() const { return m_records.rows(); }
    QWidget* recordSection() const { return m_recordSection; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showArrangement();
    void showDisclosure();
    /// A block per sync record; many new ones are made a slice at a time.
    void showRecords();

    double m_availableContentWidth = 0;
    bool m_showingProjectCredentials = false;
    SectionPanel* m_frame;
    QWidget* m_column;
    ElidingLabel* m_caption;
    QToolButton* m_disclosure;
    QWidget* m_group;
    QWidget* m_fields;
    QLineEdit* m_endpoint;
    QLineEdit* m_project;
    WorkbenchSecureField* m_secret;
    QWidget* m_actions;
    StatusRow* m_configuration;
    StatusRow* m_credential;
    QPushButton* m_save;
    QPushButton* m_sync;
    SymbolLabel* m_guidance;
    ElidingLabel* m_note;
    QWidget* m_recordSection;
    QVBoxLayout* m_recordList;
    SlicedRows<SyncRecordBlock> m_records;
};

}  // namespace tolvarine
