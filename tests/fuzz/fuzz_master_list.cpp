// The master list: two successive replies of the servers API (any body and Content-Type), decoded as
// the master list decodes them and applied to the list model one after the other and back. After each
// refresh the rows are the reply's servers in order, and a view that followed only the model's change
// signals shows exactly what the model holds. Each server's game arguments survive the Windows
// command line.
//
// Input: two replies separated by a line "~~~"; each is a Content-Type line and a body.
#include "fuzz_support.h"
#include "net/https_client.h"
#include "platform/windows/command_line.h"
#include "servers/master_list.h"
#include "servers/master_list_reader.h"
#include "servers/server_entry.h"
#include "servers/server_list_model.h"

#include <QAbstractItemModelTester>

#include <vector>

namespace {

https::Response responseOf(const QByteArray &reply) {
    const QList<QByteArray> parts = fuzz::split(reply, "\n", 2);
    https::Response response;
    response.status = 200;
    response.contentType = parts.front();
    response.body = parts.size() > 1 ? parts.back() : QByteArray();
    return response;
}

// Everything an entry reads of its server.
QStringList shown(const ServerEntry &server) {
    return {server.name(),     server.displayName(),     server.searchName(),
            server.stateText(), QString::number(int(server.state())), QString::number(server.playerCount()),
            QString::number(server.placeCount()), server.details(), server.key()};
}

// The servers of a reply with status 200, as the master list reads them; nothing when it is refused.
std::optional<QList<ServerEntry>> serversOf(const QByteArray &reply) {
    const https::Response response = responseOf(reply);
    const MasterListService::Result servers = MasterListService::read(response, MasterListService::kTimeout);
    // A reply read straight from its text gives what the parsed reply gives.
    const std::optional<QByteArrayView> bytes = https::utf8Body(response);
    if (const auto plain = bytes ? MasterListReader::fromPlainArray(*bytes) : std::nullopt) {
        const std::optional<QJsonValue> parsed = https::decodeJson(response);
        FUZZ_CHECK(parsed && parsed->isArray(), QStringLiteral("read straight, but JSON refuses it"));
        const QList<ServerEntry> expected = MasterListReader::fromArray(parsed->toArray());
        FUZZ_CHECK(plain->size() == expected.size(), QString::number(plain->size()));
        for (qsizetype i = 0; i < expected.size(); ++i)
            FUZZ_CHECK((*plain)[i] == expected[i] && (*plain)[i].object() == expected[i].object() &&
                           (*plain)[i].details() == expected[i].details(),
                       expected[i].key());
    }
    if (!servers)
        return std::nullopt;
    return *servers;
}

// What a view shows, kept up to date from the change signals alone.
class Mirror {
public:
    explicit Mirror(ServerListModel &model) : m_model(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex &, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 m_rows.insert(m_rows.begin() + row, read(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex &, int first, int last) {
                             m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                             std::vector<QVariantList> block(m_rows.begin() + first,
                                                             m_rows.begin() + last + 1);
                             m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
                             const int at = to > last ? to - (last - first + 1) : to;
                             m_rows.insert(m_rows.begin() + at, block.begin(), block.end());
                         });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                const QList<int> all = m_model.roleNames().keys();
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    const QVariantList now = read(row);
                    for (qsizetype i = 0; i < all.size(); ++i)
                        if (roles.isEmpty() || roles.contains(all[i]))
                            m_rows[size_t(row)][i] = now[i];
                }
            });
        // A change of the layout: each row goes where its persistent index went, as a view keeps it.
        QObject::connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, [this] {
            m_layout.clear();
            for (int row = 0; row < m_model.rowCount(); ++row)
                m_layout.emplace_back(m_model.index(row));
        });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] {
            std::vector<QVariantList> rows(m_rows.size());
            for (size_t i = 0; i < m_layout.size(); ++i)
                rows[size_t(m_layout[i].row())] = std::move(m_rows[i]);
            m_rows = std::move(rows);
            m_layout.clear();
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
            m_rows.clear();
            for (int row = 0; row < m_model.rowCount(); ++row)
                m_rows.push_back(read(row));
        });
    }

    QVariantList read(int row) const {
        QVariantList values;
        for (const int role : m_model.roleNames().keys())
            values.append(m_model.data(m_model.index(row), role));
        return values;
    }
    bool matchesModel() const {
        if (int(m_rows.size()) != m_model.rowCount())
            return false;
        for (int row = 0; row < m_model.rowCount(); ++row)
            if (m_rows[size_t(row)] != read(row))
                return false;
        return true;
    }

private:
    ServerListModel &m_model;
    std::vector<QVariantList> m_rows;
    std::vector<QPersistentModelIndex> m_layout;
};

void checkGameArguments(const ServerEntry &server) {
    std::vector<std::u16string> arguments;
    for (const QString &argument : server.gameArguments(QStringLiteral("token"), QStringLiteral("user")))
        arguments.push_back(argument.toStdU16String());
    const std::u16string program = u"C:\\Games\\Kestrune.exe";
    const auto line = veltrana::win32::buildCommandLine(program, arguments);
    if (!line) {
        FUZZ_CHECK(line.error() == veltrana::win32::CommandLineError::NulCharacter ||
                       line.error() == veltrana::win32::CommandLineError::TooLong,
                   server.key());
        return;
    }
    arguments.insert(arguments.begin(), program);
    FUZZ_CHECK(veltrana::win32::splitCommandLine(*line) == arguments, QString::fromStdU16String(*line));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> replies = fuzz::split(fuzz::bytes(data, size), "\n~~~\n", 2);
    QList<QList<ServerEntry>> lists;
    for (const QByteArray &reply : replies)
        if (const auto servers = serversOf(reply))
            lists.append(*servers);
    if (lists.isEmpty())
        return 0;
    // A reply read against the list before it reads as it does alone, whatever it takes over.
    if (lists.size() == 2) {
        const MasterListService::Result refreshed =
            MasterListService::read(responseOf(replies.back()), MasterListService::kTimeout, lists.front());
        FUZZ_CHECK(refreshed && refreshed->size() == lists.back().size(), QStringLiteral("read against"));
        for (qsizetype i = 0; i < refreshed->size(); ++i)
            FUZZ_CHECK((*refreshed)[i] == lists.back()[i] && shown((*refreshed)[i]) == shown(lists.back()[i]),
                       lists.back()[i].key());
    }
    lists.append(lists.front()); // and back again

    ServerListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Mirror mirror(model);
    for (const QList<ServerEntry> &servers : lists) {
        model.apply(servers);
        FUZZ_CHECK(model.count() == servers.size(), QString::number(model.count()));
        for (int row = 0; row < model.count(); ++row) {
            FUZZ_CHECK(model.entry(row) == servers[row], servers[row].key());
            FUZZ_CHECK(model.data(model.index(row), ServerListModel::DetailsRole).toString() ==
                           servers[row].details(),
                       servers[row].key());
        }
        FUZZ_CHECK(mirror.matchesModel(), QStringLiteral("the change signals do not lead to the rows"));
    }
    for (const ServerEntry &server : lists.front())
        checkGameArguments(server);
    return 0;
}
