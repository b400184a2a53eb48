// The retrieval index tables in the layout stores kept before: rowid tables, each with a primary-key index
// of its own beside the rows. One SQL script turns a store's index tables back into that layout, rows kept.
#pragma once

#include <string>

namespace tolvarine::test {

inline std::string olderIndexLayoutScript() {
    // Each table's columns in the older order, then its declaration.
    const std::string tables[][3] = {
        {"rag_index_metadata", "key, value", "key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL"},
        {"rag_documents", "relative_path, language, size_bytes, modified_at, content_fingerprint, index_status",
         "relative_path TEXT PRIMARY KEY NOT NULL, language TEXT NOT NULL, size_bytes INTEGER NOT NULL, modified_at "
         "REAL NOT NULL, content_fingerprint TEXT NOT NULL, index_status TEXT NOT NULL"},
        {"rag_chunks",
         "id, relative_path, start_line, end_line, content_fingerprint, symbol_kind, symbol_digest, is_test, "
         "is_configuration",
         "id TEXT PRIMARY KEY NOT NULL, relative_path TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT "
         "NULL, content_fingerprint TEXT NOT NULL, symbol_kind TEXT, symbol_digest TEXT, is_test INTEGER NOT NULL, "
         "is_configuration INTEGER NOT NULL"},
        {"rag_postings", "term_digest, chunk_id, frequency, field",
         "term_digest TEXT NOT NULL, chunk_id TEXT NOT NULL, frequency INTEGER NOT NULL, field TEXT NOT NULL, PRIMARY "
         "KEY (term_digest, chunk_id, field)"},
        {"rag_structure_edges", "source_chunk_id, target_digest, kind, distance",
         "source_chunk_id TEXT NOT NULL, target_digest TEXT NOT NULL, kind TEXT NOT NULL, distance INTEGER NOT NULL, "
         "PRIMARY KEY (source_chunk_id, target_digest, kind)"},
    };
    std::string script = "BEGIN;";
    for (const auto& [name, columns, declaration] : tables) {
        script += "ALTER TABLE " + name + " RENAME TO older_" + name + "; CREATE TABLE " + name + " (" + declaration +
                  "); INSERT INTO " + name + " (" + columns + ") SELECT " + columns + " FROM older_" + name +
                  "; DROP TABLE older_" + name + ";";
    }
    return script +
           "CREATE INDEX rag_postings_chunk_idx ON rag_postings(chunk_id);"
           "CREATE INDEX rag_chunks_path_idx ON rag_chunks(relative_path);"
           "CREATE INDEX rag_edges_target_idx ON rag_structure_edges(target_digest);"
           "COMMIT;";
}

}  // namespace tolvarine::test
