/*
 * Builds a debug window over one TCommunication engine: a read-only log fed by the engine's
 * DebugLine signal, a grid of input fields, and buttons that each send one command to the serial
 * number typed in the serial field. The firmware, serial, command and file transfer clicks first
 * switch the engine's server on for its current bound IP, then call the matching engine method and
 * ignore any text it returns. KeepAlive skips that switch-on, and Ping runs an external process
 * instead. Closing the window switches the server off again.
 */
#include "client/devconfig/gui/TFrm_Communication.h"

#include "client/devconfig/U_Communication.h"
#include "client/devconfig/telegram.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

namespace {
constexpr char kToolName[] = "Pivotra";
// setMaximumBlockCount drops the oldest lines once the log holds this many, so a long session
// keeps a fixed-size log.
constexpr int kMaxDebugLines = 5000;
} // namespace

TFrm_Communication::TFrm_Communication(TCommunication& com, QWidget* parent)
    : QWidget(parent, Qt::Window), com_(com) {
    setObjectName(QStringLiteral("TFrm_Communication"));
    setWindowTitle(QLatin1String(kToolName) + QStringLiteral(" - Debug"));
    Memo_Debug = new QPlainTextEdit(this);
    Memo_Debug->setObjectName(QStringLiteral("Memo_Debug"));
    Memo_Debug->setReadOnly(true);
    Memo_Debug->setMaximumBlockCount(kMaxDebugLines);
    EdtSerial = new QLineEdit(QStringLiteral("KX0001234"), this);
    EdtCommand = new QLineEdit(QStringLiteral("cat /etc/version"), this);
    EdtTimeout = new QLineEdit(QStringLiteral("2000"), this);
    EdtFile = new QLineEdit(this);
    EdtPing = new QLineEdit(QStringLiteral("192.168.0.100"), this);
    // Creates a button owned by this window and connects its clicked signal to a member slot, so
    // each grid cell below needs only one call.
    const auto button = [this](const QString& text, void (TFrm_Communication::*slot)()) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto* pick = new QPushButton(QStringLiteral("..."), this);
    // A cancelled dialog returns an empty string, which leaves the previous path in the field.
    connect(pick, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this);
        if (!f.isEmpty())
            EdtFile->setText(f);
    });
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Device Serialnumber"), this), 0, 0);
    grid->addWidget(EdtSerial, 0, 1);
    grid->addWidget(button(QStringLiteral("Firmwareversion"), &TFrm_Communication::FirmwareClick), 0, 2);
    grid->addWidget(button(QStringLiteral("Seriennummer"), &TFrm_Communication::SerialClick), 0, 3);
    grid->addWidget(EdtCommand, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Timeout"), this), 1, 2);
    grid->addWidget(EdtTimeout, 1, 3);
    grid->addWidget(button(QStringLiteral("Command"), &TFrm_Communication::CommandClick), 1, 4);
    grid->addWidget(button(QStringLiteral("KeepAlive"), &TFrm_Communication::KeepAliveClick), 0, 4);
    grid->addWidget(EdtFile, 2, 0, 1, 2);
    grid->addWidget(pick, 2, 2);
    grid->addWidget(button(QStringLiteral("Filetransfer"), &TFrm_Communication::FiletransferClick), 2, 3);
    grid->addWidget(EdtPing, 3, 0, 1, 2);
    grid->addWidget(button(QStringLiteral("Ping"), &TFrm_Communication::PingClick), 3, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Memo_Debug, 1);
    resize(760, 520);

    // Engine log lines and duplicate-address reports arrive as signals, and Qt drops both
    // connections when this window is destroyed.
    connect(&com_, &TCommunication::DebugLine, this, &TFrm_Communication::AddDebug);
    connect(&com_, &TCommunication::DuplicateAddress, this, &TFrm_Communication::ShowDuplicate);
}

void TFrm_Communication::AddDebug(const QString& text) {
    // Device text is escaped so control bytes appear as \xNN and do not disturb the log; for
    // example, a carriage return becomes \x0d.
    Memo_Debug->appendPlainText(devconfig::EscapeDeviceText(text));
}

void TFrm_Communication::ShowDuplicate(const QString& text) {
    // open() returns at once instead of running a nested loop as exec() would, and
    // WA_DeleteOnClose frees the box when it is dismissed.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"), text, QMessageBox::Ok,
                                parentWidget());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TFrm_Communication::closeEvent(QCloseEvent* event) {
    // The next command click switches the server on again.
    com_.ServerActive(false, com_.BoundIP());
    event->accept();
}

void TFrm_Communication::FirmwareClick() {
    // The version the call fills in is not used here.
    QString version;
    com_.ServerActive(true, com_.BoundIP());
    com_.CMD_RD_Firmware(EdtSerial->text(), version);
}

void TFrm_Communication::SerialClick() {
    QString serial;
    com_.ServerActive(true, com_.BoundIP());
    com_.CMD_RD_Serialnumber(EdtSerial->text(), serial);
}

void TFrm_Communication::CommandClick() {
    bool ok = false;
    // Text such as "2s" or an empty field fails the conversion and shows an error. Any integer
    // passes unchanged, so 0 or a negative timeout is not rejected here.
    const int timeout = EdtTimeout->text().toInt(&ok);
    if (!ok) {
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("'") + EdtTimeout->text() +
                                  QStringLiteral("' is not a valid integer value"));
        return;
    }
    QString response;
    com_.ServerActive(true, com_.BoundIP());
    com_.CMD_CTRL_Wildcard(EdtSerial->text(), timeout, EdtCommand->text(), response);
}

void TFrm_Communication::KeepAliveClick() {
    // Unlike the other command clicks, this one does not switch the server on first.
    com_.CMD_KeepAlive(EdtSerial->text());
}

void TFrm_Communication::FiletransferClick() {
    com_.ServerActive(true, com_.BoundIP());
    com_.FileTransfer(EdtSerial->text(), EdtFile->text());
}

void TFrm_Communication::PingClick() {
    // One echo request, 56 data bytes, TTL 64; the result is not shown.
    const QHostAddress address(EdtPing->text());
    // A hostname or IPv6 text does not parse as IPv4, so the click does nothing.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return;
    // The argument is rebuilt by toString() and placed after "--", so the field text cannot be
    // read as a ping option. startDetached does not wait for ping to finish.
    QProcess::startDetached(QStringLiteral("/usr/bin/ping"),
                            {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                             QStringLiteral("-s"), QStringLiteral("56"), QStringLiteral("-t"),
                             QStringLiteral("64"), QStringLiteral("-W"), QStringLiteral("4"),
                             QStringLiteral("--"), address.toString()});
}
