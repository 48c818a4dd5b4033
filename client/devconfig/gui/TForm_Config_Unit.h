#pragma once
// The wizard window "Unit on network....": a thin window over TConfigUnit. It
// draws the model after every change and hands each click to the core.

#include "client/devconfig/u_config_unit.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTreeWidget;
class TFrm_Communication;

class TForm_Config_Unit : public QDialog {
    Q_OBJECT
public:
    TForm_Config_Unit(TCommunication& com, tGlobal& global, IConfigUnitHost& host, TFrm_Communication* debug,
                      QWidget* parent = nullptr);

    // Entry points of the main window.
    void ScanDevices();
    void ConfigureDevice(const QString& configName, const QString& serial, bool conftoolOff,
                         const QString& devicetype);

    TConfigUnit& Core() { return core_; }

protected:
    void reject() override;

private:
    void Render();
    void OpenDebug();

    TConfigUnit core_;
    TFrm_Communication* debug_;
    QComboBox* CmbFiles = nullptr;
    QComboBox* CmbAdapters = nullptr;
    QStackedWidget* Pages = nullptr;
    QProgressBar* ProgressSearch = nullptr;
    QLabel* PanelSearch = nullptr;
    QPushButton* BtnScan = nullptr;
    QTreeWidget* ListDevices = nullptr;
    QProgressBar* ProgressConfig = nullptr;
    QLabel* PanelConfig = nullptr;
    QTreeWidget* ListSteps = nullptr;
    QPushButton* BtnStart = nullptr;
    QPushButton* BtnBack = nullptr;
    QPushButton* BtnGo = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnDebug = nullptr;
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 3> StatusPanels{};
    bool wasVisible_ = false;
};
