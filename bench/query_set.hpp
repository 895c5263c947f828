#pragma once
// The search benchmarks' query set: the corpus's realistic queries and the
// hard ones (common words, one- and two-letter prefixes, Chinese words,
// several words, identifiers, a phrase).

#include <string>
#include <vector>

#include "gen_corpus.hpp"

namespace tk::bench {

inline std::vector<std::string> search_query_set(const Corpus& corpus, std::uint64_t seed) {
  std::vector<std::string> queries = corpus.queries(50, seed);
  for (const char* hard : {"the", "error", "function", "file", "test", "code", "t", "th", "re", "in", "a", "s",
                           "co", "pa", "搜索", "数据库", "缓存", "错误 测试", "fix the error", "cache search index",
                           "function return value", "the and to", "parseHTMLResponse", "cache_search.ts",
                           "load_cache", "\"the file\"", "missing module", "dra", "qui", "写入"}) {
    queries.emplace_back(hard);
  }
  return queries;
}

}  // namespace tk::bench
