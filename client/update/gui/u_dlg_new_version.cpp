/*
 * Builds the modal, always-on-top "New Version" dialog: a rich-text label above the Yes and No
 * buttons, with Yes as the default. MessageBox turns the offer into escaped HTML through RichText,
 * centres the dialog on its parent and runs it. A click on a link goes through the label's
 * linkActivated handler rather than the label opening the link itself.
 */
#include "client/update/gui/u_dlg_new_version.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

Tfrm_dlg_new_version::Tfrm_dlg_new_version(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Tfrm_dlg_new_version"));
    setWindowTitle(QStringLiteral("New Version"));
    setModal(true);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("LblOffer"));
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::RichText);
    text_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links are opened by the handler below, which parses them in strict mode.
    text_->setOpenExternalLinks(false);
    connect(text_, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode)); });
    auto* yes = new QPushButton(QStringLiteral("Yes"), this);
    yes->setObjectName(QStringLiteral("BtnYes"));
    auto* no = new QPushButton(QStringLiteral("No"), this);
    no->setObjectName(QStringLiteral("BtnNo"));
    yes->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yes);
    buttons->addWidget(no);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addLayout(buttons);
    resize(460, 180);
}

QString Tfrm_dlg_new_version::RichText(const QString& offer) {
    // Everything but the one anchor the offer is built with is shown as text,
    // so markup inside the service's answer cannot change the dialog.
    static const QRegularExpression anchor(QStringLiteral("<A href=\"([^\"]*)\">(.*)</A>"));
    QString html;
    qsizetype pos = 0;
    auto it = anchor.globalMatch(offer);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between matches is escaped, so any other tags appear literally.
        html += offer.mid(pos, m.capturedStart() - pos).toHtmlEscaped();
        const QUrl url(m.captured(1), QUrl::StrictMode);
        const bool web = url.isValid() &&
                         (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
        // An anchor whose address is not a valid http(s) URL keeps only its escaped caption, as
        // plain text.
        if (web)
            html += QStringLiteral("<a href=\"") + url.toString(QUrl::FullyEncoded).toHtmlEscaped() +
                    QStringLiteral("\">") + m.captured(2).toHtmlEscaped() + QStringLiteral("</a>");
        else
            html += m.captured(2).toHtmlEscaped();
        pos = m.capturedEnd();
    }
    html += offer.mid(pos).toHtmlEscaped();
    // This runs after escaping, so the inserted <br> stays markup; only CRLF pairs become line
    // breaks.
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    return html;
}

bool Tfrm_dlg_new_version::MessageBox(const QString& text) {
    text_->setText(RichText(text));
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    return exec() == QDialog::Accepted;
}
