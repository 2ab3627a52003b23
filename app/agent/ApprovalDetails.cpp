#include "agent/ApprovalDetails.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>
#include <algorithm>
#include <optional>

#include "common/OutsideText.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPActivity.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::ApprovalDetails {

namespace {

QString tr(const char* source) {
    return QCoreApplication::translate("tolvane::ApprovalSheet", source);
}

// A long run without a blank (a name of thousands of letters) may break
// anywhere: a break chance goes after every few characters of it, never
// inside one.
QString breakable(const QString& text) {
    return OutsideText::breakableRuns(text, 40);
}

// A request's details apart: the device the action is for, as the agent gave
// it (device=…), the known device that stands for, by its name and id, and
// the rest of the summary.
struct Details {
    std::optional<QString> given;
    std::optional<QString> name;
    std::optional<QString> id;
    QString rest;
};

// The device the agent's value names, as the tools find it: by its UDID, its
// name, an Android phone's model or adb serial. None when none or several
// fit.
std::optional<DeviceRecord> namedDevice(const DeviceRegistry& registry, const QString& given) {
    QString value = given;
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    const std::string wanted = value.toStdString();
    const auto devices = registry.devices();
    try {
        if (auto found = DeviceName::device(wanted, devices)) return found;
    } catch (const TolvaneError&) {
        // Several fit: the call itself is refused as ambiguous.
        return std::nullopt;
    }
    const auto bySerial = std::find_if(devices.begin(), devices.end(), [&](const DeviceRecord& record) {
        if (!record.androidPhone) return false;
        const auto& links = record.androidPhone->links;
        return std::any_of(links.begin(), links.end(),
                           [&](const AndroidPhone::Link& link) { return link.serial == wanted; });
    });
    if (bySerial == devices.end()) return std::nullopt;
    return *bySerial;
}

Details detailsOf(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request) {
    const auto& question = request.question;
    if (question.summary.empty()) return {std::nullopt, std::nullopt, std::nullopt, QString::fromStdString(question.key)};
    const QString text = QString::fromStdString(question.summary);
    // The first device= pair: a bare value (a UDID, or a name without
    // blanks, left as the agent wrote it) or a quoted one.
    static const QRegularExpression named(QStringLiteral("(?:^| )device=(\"[^\"\n]*\"|[^\\s\"]+)(?= |$)"),
                                          QRegularExpression::MultilineOption);
    const auto match = named.match(text);
    if (!match.hasMatch()) return {std::nullopt, std::nullopt, std::nullopt, text};
    Details details;
    details.given = match.captured(1);
    details.rest = text.left(match.capturedStart()) + text.mid(match.capturedEnd());
    if (match.capturedStart() == 0 && details.rest.startsWith(QLatin1Char(' '))) details.rest.remove(0, 1);
    if (!registry) return details;
    const auto device = namedDevice(*registry, *details.given);
    if (!device || device->name.empty()) return details;
    details.name = QString::fromStdString(device->name);
    // A UDID stays as the agent wrote it, whatever its letter case.
    const QString udid = QString::fromStdString(device->udid.text());
    details.id = details.given->compare(udid, Qt::CaseInsensitive) == 0 ? *details.given : udid;
    return details;
}

// The details' lines held in place, each value on its own and cut to
// `limit` characters (0: whole), the device's line first: its name held
// apart from the UDID beside it, so that neither an override in the name
// nor a cut reaches the id.
QStringList heldLines(const Details& details, int limit) {
    QStringList lines;
    if (details.given) {
        QString line = QStringLiteral("device=");
        if (details.name) {
            line += QLatin1Char('"') +
                    (limit > 0 ? OutsideText::quoted(*details.name, limit) : OutsideText::isolated(*details.name)) +
                    QStringLiteral("\" (") + OutsideText::isolated(*details.id) + QLatin1Char(')');
        } else {
            line = OutsideText::arguments(line + *details.given, limit);
        }
        lines.push_back(OutsideText::isolated(line));
    }
    if (!details.rest.isEmpty() || !details.given)
        for (const QString& line : details.rest.split(QLatin1Char('\n')))
            lines.push_back(OutsideText::isolated(OutsideText::arguments(line, limit)));
    return lines;
}

}  // namespace

QString actionLabel(const std::string& tool) {
    const auto labels = ApprovalCenter::localizedRiskyActionLabels();
    const auto found = labels.find(tool);
    return QString::fromStdString(found == labels.end() ? tool : found->second);
}

bool alwaysAsked(const std::string& tool) {
    return ApprovalCenter::alwaysAsk().count(tool) > 0;
}

QString agentText(const ApprovalCenter::Request& request) {
    if (!request.client) return tr("Asked by an agent that gave no name");
    return tr("Asked by %1").arg(OutsideText::quoted(MCPActivity::agentName(*request.client)));
}

QString text(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request) {
    const Details details = detailsOf(registry, request);
    if (!details.given) return details.rest;
    QString device = QStringLiteral("device=");
    device += details.name ? QLatin1Char('"') + *details.name + QStringLiteral("\" (") + *details.id +
                                 QLatin1Char(')')
                           : *details.given;
    return details.rest.isEmpty() ? device : device + QLatin1Char('\n') + details.rest;
}

QString held(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request) {
    return heldLines(detailsOf(registry, request), 0).join(QLatin1Char('\n'));
}

QString shown(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request) {
    // Each value cut on its own, its isolate closed before the "…", so that
    // a long one neither hides what follows it (the device) nor runs its
    // override over the cut.
    QStringList each = heldLines(detailsOf(registry, request), valueLimit);
    for (QString& line : each) line = breakable(line);
    return each.join(QLatin1Char('\n'));
}

}  // namespace tolvane::ApprovalDetails
