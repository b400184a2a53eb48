// The store's typed reads and writes of whole documents: each record kind's JSON form in and out of its
// table. Kept out of the public header, which only names the records.
#pragma once

#include "store/LocalSQLiteStore.hpp"

namespace tolvarine {

template <typename Record>
Record LocalSQLiteStore::decodePayload(std::string_view payload) {
    return json::decode<Record>(json::parse(payload));
}

template <typename Record>
std::vector<Record> LocalSQLiteStore::fetchAll(std::string_view table) {
    std::vector<Record> records;
    for (const auto& payload : fetchPayloads(table)) records.push_back(decodePayload<Record>(payload));
    return records;
}

template <typename Record>
void LocalSQLiteStore::saveDocument(std::string_view table, const Uuid& id, const Record& record) {
    auto guard = lock();
    asOneWrite([&] { upsert(table, id.text(), json::encode(record)); });
}

template <typename Record>
std::vector<Record> LocalSQLiteStore::fetchDocuments(std::string_view table) {
    auto guard = lock();
    return fetchAll<Record>(table);
}

template <typename Record, typename Reduce>
void LocalSQLiteStore::scrubRewriteIfChanged(std::string_view table, std::string_view encodeFailureMessage,
                                             Reduce reduce) {
    std::vector<std::pair<std::string, std::string>> changed;
    for (auto& [id, stored] : readRowsForScrub(table)) {
        const Record record = reduce(decodePayload<Record>(stored));
        auto rewritten = payloadText(json::encode(record), encodeFailureMessage);
        if (rewritten != stored) changed.emplace_back(std::move(id), std::move(rewritten));
    }
    for (const auto& [id, payload] : changed) updatePayload(table, id, payload);
}

}  // namespace tolvarine
