#pragma once
// The snapshot in columns: the same summaries and source states as the
// record form, for the page's start, where twenty thousand summaries must
// cross the bridge and be decoded at once. Each member is one array with an
// element per row; no member name is repeated per row, the texts that many
// rows share (agents, projects, working directories, the folders of paths)
// are indexes into one string table, and a file path equal to its source key
// is null.
//
//   {"strings":[...],
//    "summaries":{"count":N,"sourceDir":[i],"sourceName":[t],"id":[t],"agent":[i],"title":[t],
//                 "project":[i],"cwd":[i],"startedAt":[t],"updatedAt":[t],"messageCount":[n],
//                 "userMessageCount":[n],"codeBlockCount":[n],"filePath":[t|null],
//                 "sourceStamp":[t],"parserVersion":[n],"removedAt":[t|null]},
//    "sources":{"count":N,"sourceDir":[i],"sourceName":[t],"sourceStamp":[t],"parserVersion":[n],
//               "ok":[b],"skippedLines":[n],"updatedAt":[t]},
//    "indexPending":b,"aliases":[[old id,new id],...]}
//
// A path's folder is everything up to and including its last "/" (empty
// when it has none), so folder and name joined give the path back exactly.

#include <string>

#include "records.hpp"

namespace tk {

void encode_columns(std::string& out, const CacheSnapshot& snapshot);

}  // namespace tk
