// The "Networkinfo" window: one of ten views of the workstation's network
// tables in a list, refreshed by hand or on a timer, saved as text. A thin
// layer over NetinfoModel; the tables come from netinfo_source.h.
#pragma once

#include "client/netinfo/connection_rows.h"
#include "client/netinfo/netinfo_model.h"
#include "client/netinfo/netinfo_views.h"

#include <QHash>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <array>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTableView;

class TForm_Networkinfo : public QMainWindow {
    Q_OBJECT
public:
    // `settingsApplication`: the QSettings application name (the program's base name).
    explicit TForm_Networkinfo(const QString& settingsApplication, QWidget* parent = nullptr);
    ~TForm_Networkinfo() override;

    int StatType() const { return FStatType; }
    netinfo::NetinfoModel& Model() { return model_; }
    QAction* ViewAction(int view) const { return viewActions_.at(static_cast<std::size_t>(view)); }
    QAction* AllEndpointsAction() const { return actAllEndpoints_; }
    QAction* ByNameAction() const { return actByName_; }
    QAction* CloseConnectionAction() const { return actClose_; }
    QTableView* List() const { return list_; }

    // Refreshes view `view` (skipped while another refresh runs); false on a
    // failing system call, whose text is then in LastError().
    bool ActionExecute(int view);
    QString LastError() const { return lastError_; }
    // Writes the current view to `path` (appending with "AppendStatistics").
    bool SaveTo(const QString& path);
    // Closes the selected TCPv4 connection; the system's error text on failure.
    QString CloseSelectedConnection();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildActions();
    void ReadSettings();
    void WriteSettings();
    void UpdateEnables();
    void ShowContextMenu(const QPoint& pos);
    void SaveAction();
    void SaveAsAction();
    void FormatByName(std::vector<netinfo::Row>& rows);
    QString HostByName(const QString& key, const QString& endpoint, bool local, const QString& protocol);
    void NameResolved(const QString& key, const QString& name, bool ok);
    void SetupTray();

    netinfo::NetinfoModel model_;
    netinfo::ConnectionRows connections_;
    QTableView* list_ = nullptr;
    QLabel* status1_ = nullptr;
    QLabel* status2_ = nullptr;
    std::array<QAction*, netinfo::kViewCount> viewActions_{};
    QActionGroup* viewGroup_ = nullptr;
    QAction* actSave_ = nullptr;
    QAction* actSaveAs_ = nullptr;
    QAction* actRefresh_ = nullptr;
    QAction* actAuto_ = nullptr;
    QAction* actByName_ = nullptr;
    QAction* actAllEndpoints_ = nullptr;
    QAction* actClose_ = nullptr;
    QTimer timer_;
    QThreadPool lookups_;
    QSystemTrayIcon* tray_ = nullptr;
    QString settingsApplication_;
    QString lastError_;
    QString hostName_;

    struct Lookup {
        bool running = false;
        bool failed = false;
        QString name;
    };
    QHash<QString, Lookup> names_; // by the remote address

    int FStatType = netinfo::stRoute;
    bool FDone = true;
    bool FViewChanged = false;
    int FIfIndex = -1;
    bool FAppendStatistics = false;
    bool FAutoSave = false;
    bool FCloseToTray = false;
    QString FFileName;
    int interval_ = 1000;
};
