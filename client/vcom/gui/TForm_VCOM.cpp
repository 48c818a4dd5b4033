/*
 * Builds and updates the "Communication" dialog over a TVcomLan. groups_ holds each channel's
 * widget pointers; BuildGroup and BuildDebugPage fill them and Refresh and RefreshDebug read them,
 * so both builders must have run for a channel before it is refreshed. Updates come from
 * ChannelChanged while the window is visible and from a 500 ms timer that ShowVCOM starts and that
 * stops itself once the window is hidden. Debug lists are rebuilt only when the debug log's
 * generation number differs from the one last shown.
 */
#include "client/vcom/gui/TForm_VCOM.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString ColourStyle(vcom::TPortColour c) {
    // Normal and any value not listed get plain padding with no colour.
    switch (c) {
    case vcom::TPortColour::Green:
        return QStringLiteral("background-color: #008000; color: white; padding: 2px;");
    case vcom::TPortColour::Red:
        return QStringLiteral("background-color: #ff0000; color: white; padding: 2px;");
    case vcom::TPortColour::Normal:
        break;
    }
    return QStringLiteral("padding: 2px;");
}

} // namespace

TForm_VCOM::TForm_VCOM(vcom::TVcomLan& lan, QWidget* parent) : QDialog(parent), lan_(lan) {
    setObjectName(QStringLiteral("TForm_VCOM"));
    setWindowTitle(QStringLiteral("Communication"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    auto* display = new QWidget(tabs_);
    auto* dl = new QHBoxLayout(display);
    dl->addWidget(BuildGroup(1));
    dl->addWidget(BuildGroup(2));
    tabs_->addTab(display, QStringLiteral("Display"));
    debugTab_ = new QWidget(tabs_);
    auto* debugLayout = new QVBoxLayout(debugTab_);
    auto* pages = new QTabWidget(debugTab_);
    pages->addTab(BuildDebugPage(1), QStringLiteral("COM1"));
    pages->addTab(BuildDebugPage(2), QStringLiteral("COM2"));
    debugLayout->addWidget(pages);
    tabs_->addTab(debugTab_, QStringLiteral("Debug"));
    // The Debug tab is index 1 and stays hidden until the key combination in keyPressEvent shows
    // it.
    tabs_->setTabVisible(1, false);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // OK hides the dialog rather than closing it, so the object and its widgets live on for the
    // next ShowVCOM.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::hide);
    layout->addWidget(buttons);
    setFixedSize(760, 440);

    // The channel number indexes groups_ as ch - 1, so only 1 and 2 are valid here.
    connect(&lan_, &vcom::TVcomLan::ChannelChanged, this, [this](int ch) {
        if (isVisible())
            Refresh(ch);
    });
    refresh_.setInterval(500);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        // The timer stops itself once the window is hidden, so a hidden window does not keep
        // polling; ShowVCOM starts it again.
        if (!isVisible()) {
            refresh_.stop();
            return;
        }
        for (int ch = 1; ch <= 2; ++ch) {
            Refresh(ch);
            RefreshDebug(ch);
        }
    });
}

QWidget* TForm_VCOM::BuildGroup(int ch) {
    TGroup& g = groups_[static_cast<std::size_t>(ch - 1)];
    g.box = new QGroupBox(QStringLiteral("COM%1").arg(ch), this);
    g.box->setObjectName(QStringLiteral("GroupCOM%1").arg(ch));
    auto* form = new QFormLayout(g.box);
    // Each label gets an object name, so it can be looked up by name.
    const auto label = [&g](const char* objectName) {
        auto* l = new QLabel(g.box);
        l->setObjectName(QLatin1String(objectName));
        return l;
    };
    g.name = label("VCOMName");
    g.address = label("DeviceAddress");
    g.port = label("TCPPort");
    g.inUse = label("InUse");
    g.connected = label("Connected");
    g.received = label("Received");
    g.sent = label("Sent");
    form->addRow(QStringLiteral("Virtual port:"), g.name);
    form->addRow(QStringLiteral("Device:"), g.address);
    form->addRow(QStringLiteral("TCP port:"), g.port);
    form->addRow(QStringLiteral("Port:"), g.inUse);
    form->addRow(QStringLiteral("TCP:"), g.connected);
    form->addRow(QStringLiteral("Receive (LAN > VCOM):"), g.received);
    form->addRow(QStringLiteral("Send (VCOM > LAN):"), g.sent);
    return g.box;
}

QWidget* TForm_VCOM::BuildDebugPage(int ch) {
    TGroup& g = groups_[static_cast<std::size_t>(ch - 1)];
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    g.list = new QTreeWidget(page);
    g.list->setObjectName(QStringLiteral("DebugList%1").arg(ch));
    g.list->setHeaderLabels({QStringLiteral("Uhrzeit"), QStringLiteral("Meldung")});
    g.list->setRootIsDecorated(false);
    g.list->header()->resizeSection(0, 100);
    v->addWidget(g.list);
    auto* row = new QHBoxLayout;
    const auto box = [page, row](const QString& text) {
        auto* c = new QCheckBox(text, page);
        // The boxes are disabled because they only mirror state and cannot be edited.
        c->setEnabled(false);
        row->addWidget(c);
        return c;
    };
    g.tcp = box(QStringLiteral("TCP Connect"));
    g.cts = box(QStringLiteral("CTS"));
    g.dcd = box(QStringLiteral("DCD"));
    g.dsr = box(QStringLiteral("DSR"));
    row->addStretch();
    auto* clear = new QPushButton(QStringLiteral("Clear"), page);
    connect(clear, &QPushButton::clicked, this, [this, ch] {
        lan_.Debug().Clear(ch);
        // Resetting the shown generation makes the following RefreshDebug rebuild the list even
        // when the generation did not change.
        groups_[static_cast<std::size_t>(ch - 1)].shownGeneration = ~0ULL;
        RefreshDebug(ch);
    });
    auto* disc = new QPushButton(QStringLiteral("DiscTCP"), page);
    connect(disc, &QPushButton::clicked, this,
            [this, ch] { lan_.UDP_Set_TCP_Seriell(lan_.GetClientIP(), vcom::UdpPortOfChannel(ch), 0); });
    row->addWidget(clear);
    row->addWidget(disc);
    v->addLayout(row);
    return page;
}

void TForm_VCOM::ShowVCOM() {
    // The second channel's group appears only when VCOM2_present is set.
    groups_[1].box->setVisible(lan_.Settings().VCOM2_present);
    tabs_->setCurrentIndex(0);
    tabs_->setTabVisible(1, false);
    for (int ch = 1; ch <= 2; ++ch) {
        Refresh(ch);
        RefreshDebug(ch);
    }
    if (parentWidget()) {
        const QRect pr = parentWidget()->frameGeometry();
        // Centres the dialog on the parent's frame, title bar included.
        move(pr.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    refresh_.start();
}

void TForm_VCOM::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    // All three of Ctrl, Shift and Alt must be held; extra modifiers such as Meta still match.
    // Every other key gets the dialog's default handling.
    if (event->key() == Qt::Key_D && (event->modifiers() & all) == all) {
        tabs_->setTabVisible(1, true);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm_VCOM::Refresh(int ch) {
    TGroup& g = groups_[static_cast<std::size_t>(ch - 1)];
    // COM is indexed as ch - 1 here, the same mapping as groups_.
    const vcom::tClientParams& p = lan_.VClient.COM[static_cast<std::size_t>(ch - 1)];
    g.name->setText(p.VCOMName);
    g.address->setText(lan_.GetClientIP());
    g.port->setText(p.TCPPort);
    g.inUse->setText(lan_.PortOpened(ch) ? QStringLiteral("in use") : QStringLiteral("not in use"));
    g.inUse->setStyleSheet(ColourStyle(lan_.Colour(ch)));
    const bool up = lan_.TCP_ConnectionOK(ch);
    g.connected->setText(up ? QStringLiteral("connected") : QStringLiteral("not connected"));
    g.received->setText(QString::number(lan_.RecBytes(ch)));
    g.sent->setText(QString::number(lan_.SendBytes(ch)));
    const vcom::TLineStates lines = lan_.Lines(ch);
    g.tcp->setChecked(up);
    g.cts->setChecked(lines.cts);
    g.dsr->setChecked(lines.dsr);
    g.dcd->setChecked(lines.dcd);
}

void TForm_VCOM::RefreshDebug(int ch) {
    TGroup& g = groups_[static_cast<std::size_t>(ch - 1)];
    // The generation comes from the whole log, not from one channel, so a new line on either
    // channel rebuilds both lists. Each group still remembers its own shown value.
    const quint64 gen = lan_.Debug().Generation();
    if (gen == g.shownGeneration)
        return;
    g.shownGeneration = gen;
    g.list->clear();
    QList<QTreeWidgetItem*> items;
    for (const vcom::TDebugLine& l : lan_.Debug().Lines(ch))
        items.append(new QTreeWidgetItem({l.time, l.text}));
    g.list->addTopLevelItems(items);
}
