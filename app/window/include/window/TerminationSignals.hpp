// Turns SIGTERM and SIGINT (a session's logout, Ctrl+C in the terminal that started the workbench) into a
// request on the GUI thread, so that the workbench closes its window the ordinary way: its work is
// cancelled and joined and its child processes end, instead of dying with them still running.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tolvarine {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    /// Catches both signals for the rest of the process (one instance at a time).
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested();

private:
    FileDescriptor m_read;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tolvarine
