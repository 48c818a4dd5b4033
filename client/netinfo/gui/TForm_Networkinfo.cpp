/*
 * The network viewer's main window: a table over model_ that shows one of kViewCount views.
 * ActionExecute is the single refresh path. It reads rows through collectRows with the
 * connections_ cache, can rewrite connection cells with names, and applies the rows to the model.
 * Reverse look-ups run on the lookups_ pool and come back queued to the UI thread in NameResolved,
 * which caches them in names_. Settings are read in the constructor after the actions exist and
 * written in the destructor. A timer drives auto refresh and auto save.
 */
#include "client/netinfo/gui/TForm_Networkinfo.h"

#include "client/netinfo/collectors.h"
#include "client/netinfo/netinfo_source.h"
#include "client/netinfo/netinfo_views.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace {

// "[v6]:port" or "v4:port" -> host and port texts.
bool splitEndpoint(const QString& ep, QString& host, QString& port) {
    const qsizetype colon = ep.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    host = ep.left(colon);
    port = ep.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return true;
}

bool isUnspecified(const QString& host) {
    return host == QLatin1String("0.0.0.0") || host == QLatin1String("::");
}

} // namespace

TForm_Networkinfo::TForm_Networkinfo(const QString& settingsApplication, QWidget* parent)
    : QMainWindow(parent), settingsApplication_(settingsApplication) {
    setObjectName(QStringLiteral("Form_Networkinfo"));
    setWindowTitle(QStringLiteral("Networkinfo"));
    list_ = new QTableView(this);
    list_->setModel(&model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->setWordWrap(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &TForm_Networkinfo::ShowContextMenu);
    setCentralWidget(list_);
    status1_ = new QLabel(QStringLiteral("Ready"));
    status2_ = new QLabel;
    statusBar()->addWidget(status1_);
    statusBar()->addWidget(status2_, 1);
    lookups_.setThreadPriority(QThread::IdlePriority);
    lookups_.setMaxThreadCount(8);
    // The buffer is zeroed and one byte less is passed, so the name stays terminated even when
    // gethostname truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    hostName_ = QString::fromLocal8Bit(host);
    // BuildActions must come first, because ReadSettings sets the actions' checks and finds the
    // toolbar. Checking Auto Refresh there starts the timer through its toggled handler.
    BuildActions();
    ReadSettings();
    connect(&timer_, &QTimer::timeout, this, [this] {
        ActionExecute(FStatType);
        if (FAutoSave && !FFileName.isEmpty())
            SaveTo(FFileName);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { UpdateEnables(); });
    // The list is filled the first time the application becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive && !model_.hasColumns())
            ActionExecute(FStatType);
    });
}

TForm_Networkinfo::~TForm_Networkinfo() {
    // clear drops queued look-ups that have not started, and waitForDone waits for running ones,
    // so none outlives the window.
    WriteSettings();
    lookups_.clear();
    lookups_.waitForDone();
}

void TForm_Networkinfo::BuildActions() {
    using namespace netinfo;
    viewGroup_ = new QActionGroup(this);
    auto* statsMenu = new QMenu(this);
    for (int v = 0; v < kViewCount; ++v) {
        const ViewInfo& info = viewInfo(v);
        auto* a = new QAction(QString::fromLatin1(info.actionCaption), this);
        a->setCheckable(true);
        a->setStatusTip(QString::fromLatin1(info.hint));
        // View v gets Alt+v, so the first view is Alt+0.
        a->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + v)));
        viewGroup_->addAction(a);
        statsMenu->addAction(a);
        addAction(a);
        connect(a, &QAction::triggered, this, [this, v] { ActionExecute(v); });
        viewActions_.at(static_cast<std::size_t>(v)) = a;
    }
    actSave_ = new QAction(QStringLiteral("&Save"), this);
    actSave_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(actSave_, &QAction::triggered, this, &TForm_Networkinfo::SaveAction);
    actSaveAs_ = new QAction(QStringLiteral("Save &As..."), this);
    connect(actSaveAs_, &QAction::triggered, this, &TForm_Networkinfo::SaveAsAction);
    actRefresh_ = new QAction(QStringLiteral("Refresh"), this);
    actRefresh_->setShortcut(QKeySequence(Qt::Key_F5));
    connect(actRefresh_, &QAction::triggered, this, [this] { ActionExecute(FStatType); });
    actAuto_ = new QAction(QStringLiteral("Auto Refresh"), this);
    actAuto_->setCheckable(true);
    actAuto_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Connected to toggled rather than triggered, so setChecked from ReadSettings also starts or
    // stops the timer.
    connect(actAuto_, &QAction::toggled, this, [this](bool on) {
        if (on)
            timer_.start(interval_);
        else
            timer_.stop();
    });
    actByName_ = new QAction(QStringLiteral("By Na&me"), this);
    actByName_->setCheckable(true);
    actByName_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(actByName_, &QAction::triggered, this, [this] {
        // FViewChanged makes the next apply receive true even though the view index stays the
        // same.
        FViewChanged = true;
        ActionExecute(FStatType);
    });
    actAllEndpoints_ = new QAction(QStringLiteral("A&ll Endpoints"), this);
    actAllEndpoints_->setCheckable(true);
    actAllEndpoints_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(actAllEndpoints_, &QAction::triggered, this, [this] { ActionExecute(FStatType); });
    actClose_ = new QAction(QStringLiteral("Clo&se Connection"), this);
    actClose_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(actClose_, &QAction::triggered, this, [this] {
        const QString err = CloseSelectedConnection();
        if (!err.isEmpty())
            QMessageBox::critical(this, QApplication::applicationName(), err);
    });
    // Adding the actions to the window keeps their shortcuts working when no menu shows them.
    for (QAction* a : {actSave_, actSaveAs_, actRefresh_, actAuto_, actByName_, actAllEndpoints_, actClose_})
        addAction(a);

    auto* bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->addAction(actSave_);
    bar->addAction(actRefresh_);
    auto* stats = new QToolButton(bar);
    stats->setText(QStringLiteral("Statistics"));
    stats->setMenu(statsMenu);
    stats->setPopupMode(QToolButton::MenuButtonPopup);
    // A click on the button moves to the next view and wraps after the last; the arrow opens the
    // view menu.
    connect(stats, &QToolButton::clicked, this, [this] { ActionExecute((FStatType + 1) % kViewCount); });
    bar->addWidget(stats);
}

bool TForm_Networkinfo::ActionExecute(int view) {
    // FDone blocks a second refresh while one is running, for example a timer tick. The caller
    // then gets false.
    if (!FDone)
        return false;
    FDone = false;
    status1_->setText(QStringLiteral("Updating..."));
    status2_->setText(QString::fromLatin1(netinfo::viewInfo(view).hint));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // When the view and the existing table stay the same, FIfIndex is kept. A different view
    // resets it to -1 (all links). A first fill of the interface view keeps it.
    if (view != FStatType || !model_.hasColumns())
        FIfIndex = view == netinfo::stIf && view == FStatType ? FIfIndex : -1;
    std::vector<netinfo::Row> rows;
    const netinfo::RowOptions options{actAllEndpoints_->isChecked(), FIfIndex};
    lastError_ = netinfo::collectRows(view, options, connections_, QLocale(), rows);
    bool ok = lastError_.isEmpty();
    if (ok) {
        if (view == netinfo::stConnections && actByName_->isChecked())
            FormatByName(rows);
        // fresh is taken before apply changes the model's view. Column widths are set only when
        // the view changes, so widths the user set survive refreshes.
        const bool fresh = view != model_.view();
        const int first = model_.apply(view, std::move(rows), FViewChanged);
        if (fresh) {
            const auto& cols = netinfo::viewInfo(view).columns;
            for (std::size_t c = 0; c < cols.size(); ++c)
                list_->setColumnWidth(static_cast<int>(c), cols[c].width);
        }
        // apply returns a row to make current, or a negative value. It is used only when no row is
        // current.
        if (first >= 0 && !list_->currentIndex().isValid())
            list_->setCurrentIndex(model_.index(first, 0));
        FStatType = view;
        FViewChanged = false;
        // Keeps the checked view action in step when the refresh came from the timer, F5 or the
        // button.
        viewActions_.at(static_cast<std::size_t>(view))->setChecked(true);
    }
    FDone = true;
    status1_->setText(QStringLiteral("Ready"));
    QApplication::restoreOverrideCursor();
    UpdateEnables();
    // On failure the model and FStatType stay as they were. The message appears only while the
    // window is visible, for example not while it is hidden to the tray, but lastError_ keeps the
    // text.
    if (!ok && isVisible())
        QMessageBox::critical(this, QApplication::applicationName(), lastError_);
    return ok;
}

// Ports become service names, local and unspecified hosts the workstation's
// name, remote hosts their resolved name (a look-up starts when none is known).
void TForm_Networkinfo::FormatByName(std::vector<netinfo::Row>& rows) {
    for (auto& r : rows) {
        // The key's first three parts are the protocol, the local endpoint and the remote
        // endpoint. Rows with a shorter key are left as they are.
        const QStringList parts = r.key.split(QLatin1Char('|'));
        if (parts.size() < 3)
            continue;
        const QString proto =
            parts.at(0).startsWith(QLatin1String("TCP")) ? QStringLiteral("tcp") : QStringLiteral("udp");
        r.cells[1] = HostByName(r.key, parts.at(1), true, proto);
        // UDP rows keep their remote cell unchanged.
        if (proto == QLatin1String("tcp"))
            r.cells[2] = HostByName(r.key, parts.at(2), false, proto);
    }
}

QString TForm_Networkinfo::HostByName(const QString&, const QString& endpoint, bool local,
                                      const QString& proto) {
    QString host, port;
    if (!splitEndpoint(endpoint, host, port))
        return endpoint;
    servent entry{};
    servent* s = nullptr;
    std::array<char, 1024> buf{};
    // The reentrant look-up wants the port in network order and leaves s null for an unknown port,
    // so the number stays. For example, 22 with "tcp" usually gives "ssh".
    if (::getservbyport_r(htons(static_cast<std::uint16_t>(port.toUInt())), proto.toLatin1().constData(),
                          &entry, buf.data(), buf.size(), &s) == 0 &&
        s)
        port = QString::fromLatin1(s->s_name);
    // Local endpoints and unspecified remote hosts all show the workstation's name.
    if (local || isUnspecified(host))
        return hostName_ + QLatin1Char(':') + port;
    // names_ gets an entry on a host's first sight. While a look-up runs, or after one has failed,
    // no new one starts, so each host is looked up once.
    Lookup& l = names_[host];
    if (!l.name.isEmpty())
        return l.name + QLatin1Char(':') + port;
    if (!l.running && !l.failed) {
        l.running = true;
        // Runs on a pool thread. The host is captured by value, and this is used only to post the
        // result back.
        lookups_.start([this, host] {
            sockaddr_storage ss{};
            socklen_t len = 0;
            const QByteArray h = host.toLatin1();
            if (host.contains(QLatin1Char(':'))) {
                auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
                a->sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, h.constData(), &a->sin6_addr);
                len = sizeof *a;
            } else {
                auto* a = reinterpret_cast<sockaddr_in*>(&ss);
                a->sin_family = AF_INET;
                ::inet_pton(AF_INET, h.constData(), &a->sin_addr);
                len = sizeof *a;
            }
            char name[NI_MAXHOST] = {};
            // NI_NAMEREQD makes a host without a name fail, so it stays numeric and is marked
            // failed instead of showing its own digits.
            const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, name, sizeof name, nullptr, 0,
                                         NI_NAMEREQD);
            const QString result = rc == 0 ? QString::fromLocal8Bit(name) : QString();
            // Queued to the UI thread, so names_ and the model are only touched there.
            QMetaObject::invokeMethod(
                this, [this, host, result, rc] { NameResolved(host, result, rc == 0); },
                Qt::QueuedConnection);
        });
    }
    // Until a name is known, the cell shows the original host part with the service port.
    return endpoint.left(endpoint.lastIndexOf(QLatin1Char(':'))) + QLatin1Char(':') + port;
}

// On the UI thread: the rows that still show this address get the name,
// keeping the port part of their cell. Deleted rows are not in the model.
void TForm_Networkinfo::NameResolved(const QString& host, const QString& name, bool ok) {
    // The cache is updated even when the view has changed, so the next FormatByName finds the
    // name.
    Lookup& l = names_[host];
    l.running = false;
    l.failed = !ok;
    l.name = name;
    if (!ok || !actByName_->isChecked() || model_.view() != netinfo::stConnections)
        return;
    for (int i = 0; i < model_.rowCount(); ++i) {
        const netinfo::Row& r = model_.row(i);
        const QStringList parts = r.key.split(QLatin1Char('|'));
        QString h, p;
        if (parts.size() < 3 || !splitEndpoint(parts.at(2), h, p) || h != host)
            continue;
        const QString cell = r.cells.at(2);
        model_.setCell(r.key, 2, name + cell.mid(cell.lastIndexOf(QLatin1Char(':'))));
    }
}

void TForm_Networkinfo::UpdateEnables() {
    const bool conn = FStatType == netinfo::stConnections;
    actByName_->setEnabled(conn);
    actAllEndpoints_->setEnabled(conn);
    const QModelIndex cur = list_->currentIndex();
    bool closable = false;
    if (conn && cur.isValid() && cur.row() < model_.rowCount()) {
        const netinfo::Row& r = model_.row(cur.row());
        // Only established TCPv4 rows are offered, the kind that tcpv4FromKey turns back into a
        // socket.
        closable = r.cells.at(0) == QLatin1String("TCPv4") && r.cells.at(3) == QLatin1String("ESTABLISHED");
    }
    actClose_->setEnabled(closable);
}

QString TForm_Networkinfo::CloseSelectedConnection() {
    const QModelIndex cur = list_->currentIndex();
    if (!cur.isValid() || FStatType != netinfo::stConnections)
        return {};
    // The key is used rather than the cells, because with By Name the cells may hold names instead
    // of addresses.
    const QString key = model_.row(cur.row()).key;
    const auto socket = netinfo::tcpv4FromKey(key);
    if (!socket)
        return {};
    QString err = QString::fromStdString(netinfo::closeConnection(*socket));
    // Refreshing after a successful close takes the connection out of the list.
    if (err.isEmpty())
        ActionExecute(FStatType);
    return err;
}

void TForm_Networkinfo::ShowContextMenu(const QPoint& pos) {
    QMenu menu(this);
    if (FStatType == netinfo::stConnections) {
        menu.addAction(actByName_);
        menu.addAction(actAllEndpoints_);
        menu.addSeparator();
        menu.addAction(actClose_);
    } else if (FStatType == netinfo::stIf) {
        // The group belongs to the menu and is exclusive by default, so exactly one interface
        // entry is checked and the group goes away with the menu.
        auto* group = new QActionGroup(&menu);
        QAction* all = menu.addAction(QStringLiteral("All"));
        all->setCheckable(true);
        all->setChecked(FIfIndex == -1);
        all->setData(-1);
        group->addAction(all);
        menu.addSeparator();
        std::vector<netinfo::LinkEntry> links;
        // The interfaces are read again each time the menu opens.
        netinfo::collectInterfaces(links);
        for (const auto& l : links) {
            QAction* a = menu.addAction(QString::fromStdString(l.name));
            a->setCheckable(true);
            a->setChecked(FIfIndex == l.index);
            a->setData(l.index);
            group->addAction(a);
        }
    } else {
        return;
    }
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(pos));
    // Only the interface entries carry data, so other picks change nothing.
    if (chosen && FStatType == netinfo::stIf && chosen->data().isValid()) {
        FIfIndex = chosen->data().toInt();
        // With auto refresh on, the next tick shows the chosen link.
        if (!actAuto_->isChecked())
            ActionExecute(FStatType);
    }
}

bool TForm_Networkinfo::SaveTo(const QString& path) {
    if (!model_.hasColumns())
        return false;
    const QString text = netinfo::saveText(model_, QDateTime::currentDateTime(), QLocale());
    // Save writes with the FAppendStatistics flag, while Save As passes false.
    lastError_ = netinfo::writeSaveFile(path, text, FAppendStatistics);
    return lastError_.isEmpty();
}

void TForm_Networkinfo::SaveAction() {
    if (FFileName.isEmpty()) {
        SaveAsAction();
        return;
    }
    if (!SaveTo(FFileName))
        QMessageBox::critical(this, QApplication::applicationName(), lastError_);
}

void TForm_Networkinfo::SaveAsAction() {
    const QString ext = QStringLiteral(".txt");
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(ext.mid(1));
    dlg.setNameFilter(QStringLiteral("Text Documents (*%1)").arg(ext));
    // With no file yet, the dialog starts at "*.txt".
    dlg.selectFile(FFileName.isEmpty() ? QLatin1Char('*') + ext : FFileName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const QString path = dlg.selectedFiles().constFirst();
    const QString text = netinfo::saveText(model_, QDateTime::currentDateTime(), QLocale());
    lastError_ = netinfo::writeSaveFile(path, text, false);
    if (!lastError_.isEmpty()) {
        QMessageBox::critical(this, QApplication::applicationName(), lastError_);
        return;
    }
    // The path becomes the current file and the title only after the write succeeded.
    FFileName = path;
    setWindowTitle(QApplication::applicationName() + QStringLiteral(" - ") + path);
}

void TForm_Networkinfo::ReadSettings() {
    QSettings s(QSettings::UserScope, QStringLiteral("RuzEzazo"), settingsApplication_);
    const QByteArray pos = s.value(QStringLiteral("Position")).toByteArray();
    // Position holds four native qint32 values: left, top, right+1 and bottom+1, as WriteSettings
    // stores them. QRect's right and bottom are inclusive, hence the -1. Left 10 with width 900 is
    // stored as right 910 and read back as 909, giving width 900 again.
    if (pos.size() == 16) {
        qint32 r[4];
        std::memcpy(r, pos.constData(), sizeof r);
        setGeometry(QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)));
    } else {
        resize(900, 500);
    }
    // 2 means maximized, matching WriteSettings.
    if (s.value(QStringLiteral("WindowState")).toInt() == 2)
        setWindowState(Qt::WindowMaximized);
    findChild<QToolBar*>(QStringLiteral("ToolBar"))
        ->setVisible(s.value(QStringLiteral("ShowToolBar"), true).toBool());
    statusBar()->setVisible(s.value(QStringLiteral("ShowStatusBar"), true).toBool());
    actByName_->setChecked(s.value(QStringLiteral("ShowByName"), false).toBool());
    actAllEndpoints_->setChecked(s.value(QStringLiteral("ShowAllEndpoints"), false).toBool());
    FAppendStatistics = s.value(QStringLiteral("AppendStatistics"), false).toBool();
    FAutoSave = s.value(QStringLiteral("AutoSave"), false).toBool();
    FCloseToTray = s.value(QStringLiteral("CloseToTray"), false).toBool();
    // Intervals below 100 ms are raised to 100.
    interval_ = std::max(100, s.value(QStringLiteral("Interval"), 1000).toInt());
    FFileName = s.value(QStringLiteral("LastFile")).toString();
    if (!FFileName.isEmpty())
        setWindowTitle(QApplication::applicationName() + QStringLiteral(" - ") + FFileName);
    // Read after interval_, so the toggled handler starts the timer with the stored interval.
    actAuto_->setChecked(s.value(QStringLiteral("AutoRefresh"), false).toBool());
    FStatType = netinfo::stRoute; // the window always opens with the route table
    if (FCloseToTray)
        SetupTray();
}

void TForm_Networkinfo::WriteSettings() {
    QSettings s(QSettings::UserScope, QStringLiteral("RuzEzazo"), settingsApplication_);
    // Geometry is stored only in the normal state, so a maximized or minimized window keeps its
    // last normal position.
    if (windowState() == Qt::WindowNoState) {
        const QRect g = geometry();
        const qint32 r[4] = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
        s.setValue(QStringLiteral("Position"), QByteArray(reinterpret_cast<const char*>(r), sizeof r));
    }
    s.setValue(QStringLiteral("WindowState"), isMaximized() ? 2 : 0);
    s.setValue(QStringLiteral("ShowToolBar"),
               findChild<QToolBar*>(QStringLiteral("ToolBar"))->isVisibleTo(this));
    s.setValue(QStringLiteral("ShowStatusBar"), statusBar()->isVisibleTo(this));
    s.setValue(QStringLiteral("ShowByName"), actByName_->isChecked());
    s.setValue(QStringLiteral("ShowAllEndpoints"), actAllEndpoints_->isChecked());
    s.setValue(QStringLiteral("AutoRefresh"), actAuto_->isChecked());
    s.setValue(QStringLiteral("AppendStatistics"), FAppendStatistics);
    s.setValue(QStringLiteral("AutoSave"), FAutoSave);
    s.setValue(QStringLiteral("CloseToTray"), FCloseToTray);
    s.setValue(QStringLiteral("StatType"), FStatType);
    s.setValue(QStringLiteral("Interval"), interval_);
    s.setValue(QStringLiteral("LastFile"), FFileName);
}

void TForm_Networkinfo::SetupTray() {
    // Makes at most one tray icon, and none where the desktop has no tray.
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QApplication::applicationName());
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("&Open"), this, [this] {
        showNormal();
        activateWindow();
    });
    menu->addAction(QStringLiteral("E&xit"), this, [this] {
        // The icon is hidden before quitting so it does not linger.
        tray_->hide();
        QApplication::quit();
    });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) {
            showNormal();
            activateWindow();
        }
    });
    tray_->show();
}

void TForm_Networkinfo::closeEvent(QCloseEvent* event) {
    // With close-to-tray, closing only hides the window and ignores the event. The tray's Open
    // entry or a double click shows it again.
    if (FCloseToTray) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm_Networkinfo::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
}
