#pragma once
// "Communication": the state of both virtual COM channels (port, connection,
// byte counters) and, after Ctrl+Shift+Alt+D, the hidden "Debug" tab with each
// channel's debug list, its line states and the "Clear" and "DiscTCP" buttons.
// A thin window over TVcomLan, which holds the logic and the designed
// operations; they stay callable here through Lan().

#include "client/vcom/U_vcomlan.h"

#include <QDialog>
#include <QTimer>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QTabWidget;
class QTreeWidget;

class TForm_VCOM : public QDialog {
    Q_OBJECT
public:
    explicit TForm_VCOM(vcom::TVcomLan& lan, QWidget* parent = nullptr);
    // Shows the window centred on its parent, "Display" tab first.
    void ShowVCOM();
    vcom::TVcomLan& Lan() { return lan_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct TGroup {
        QGroupBox* box = nullptr;
        QLabel* name = nullptr;
        QLabel* address = nullptr;
        QLabel* port = nullptr;
        QLabel* inUse = nullptr;
        QLabel* connected = nullptr;
        QLabel* received = nullptr;
        QLabel* sent = nullptr;
        QTreeWidget* list = nullptr;
        QCheckBox* tcp = nullptr;
        QCheckBox* cts = nullptr;
        QCheckBox* dcd = nullptr;
        QCheckBox* dsr = nullptr;
        quint64 shownGeneration = ~0ULL;
    };
    QWidget* BuildGroup(int ch);
    QWidget* BuildDebugPage(int ch);
    void Refresh(int ch);
    void RefreshDebug(int ch);

    vcom::TVcomLan& lan_;
    std::array<TGroup, 2> groups_;
    QTabWidget* tabs_ = nullptr;
    QWidget* debugTab_ = nullptr;
    QTimer refresh_;
};
