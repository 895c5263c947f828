#include "cache/search/terms.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "cache/search/collect.hpp"
#include "cache/search/row_facts.hpp"
#include "util/file_identity.hpp"

namespace tk {

namespace {

// As messages_fts declares its tokenizer.
constexpr const char* kTokenizerName = "unicode61";
constexpr const char* kTokenizerArgs[] = {"remove_diacritics", "2"};

struct DestroyTokenizer {
  void (*destroy)(Fts5Tokenizer*) = nullptr;
  void operator()(Fts5Tokenizer* t) const {
    if (destroy != nullptr) destroy(t);
  }
};

// The index's tokenizer, created from one connection's FTS5 and used while it is open.
class Tokenizer {
 public:
  static Result<Tokenizer> of(const sqlite::Database& db) {
    fts5_api* api = fts5_api_of(db.get());
    if (api == nullptr) return fail("FTS5 is not available");
    Tokenizer t;
    void* user = nullptr;
    if (api->xFindTokenizer(api, kTokenizerName, &user, &t.api_) != SQLITE_OK) return fail("no index tokenizer");
    Fts5Tokenizer* handle = nullptr;
    if (t.api_.xCreate(user, const_cast<const char**>(kTokenizerArgs), 2, &handle) != SQLITE_OK) {
      return fail("the index tokenizer does not start");
    }
    t.handle_.reset(handle);
    t.handle_.get_deleter().destroy = t.api_.xDelete;
    return t;
  }

  // Calls on_token(token) for each token of `text`.
  template <class OnToken>
  Status tokenize(std::string_view text, int flags, OnToken on_token) const {
    const auto each = [](void* context, int, const char* token, int size, int, int) {
      (*static_cast<OnToken*>(context))(std::string_view(token, static_cast<std::size_t>(size)));
      return SQLITE_OK;
    };
    if (api_.xTokenize(handle_.get(), &on_token, flags, text.data(), static_cast<int>(text.size()), each) !=
        SQLITE_OK) {
      return fail("the index tokenizer failed");
    }
    return ok_status();
  }

 private:
  fts5_tokenizer api_{};
  std::unique_ptr<Fts5Tokenizer, DestroyTokenizer> handle_;
};

// Ends a read begun here, whatever way the function leaves.
struct ReadGuard {
  const sqlite::Database& db;
  ~ReadGuard() {
    if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  }
};

}  // namespace

std::size_t TermSet::lower_bound(std::string_view term) const {
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid) < term) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool TermSet::contains(std::string_view term) const {
  const std::size_t i = lower_bound(term);
  return i < size() && at(i) == term;
}

std::optional<std::vector<std::string>> TermSet::with_prefix(std::string_view prefix, std::size_t at_most) const {
  const std::size_t lo = lower_bound(prefix);
  std::vector<std::string> out;
  for (std::size_t i = lo; i < size() && at(i).starts_with(prefix); ++i) {
    if (out.size() == at_most) return std::nullopt;
    out.emplace_back(at(i));
  }
  return out;
}

// New rows past the list that a write's warm-up tokenizes itself; further
// behind, the list is read again from the index.
constexpr std::int64_t kExtendRows = 20000;

class IndexTermsCache {
 public:
  static IndexTermsCache& instance() {
    static IndexTermsCache cache;
    return cache;
  }

  // Reading the whole list takes seconds on a large cache: it runs without
  // the lock, and searches meanwhile leave prefixes to FTS5.
  Status warm(const sqlite::Database& db) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (auto checked = check_file(db, true); !checked) return checked.failure();
      auto behind = rows_behind(db);
      if (!behind) return behind.failure();
      // Far behind (a first scan, a large import), reading the index's own
      // list once costs less than tokenizing every new message again.
      if (set_ && *behind > kExtendRows) {
        set_.reset();
        covered_ = 0;
      }
      if (set_) return extend(db);
      if (too_large_ || loading_) return ok_status();
      loading_ = true;
      generation = generation_;
    }
    auto loaded = load(db);
    std::lock_guard lock(mutex_);
    loading_ = false;
    if (!loaded) return loaded.failure();
    if (generation != generation_ || set_) return ok_status();  // another file since
    too_large_ = loaded->too_large;
    if (loaded->set) {
      covered_ = loaded->covered;
      keep(std::move(loaded->set));
    }
    return ok_status();
  }

  Result<std::shared_ptr<const TermSet>> current(const sqlite::Database& db) {
    std::lock_guard lock(mutex_);
    auto checked = check_file(db, false);
    if (!checked) return checked.failure();
    if (!*checked) return std::shared_ptr<const TermSet>();
    if (!set_) return std::shared_ptr<const TermSet>();
    // A search never does the warm-up's long work under the lock: far
    // behind, it leaves prefixes to FTS5 until the warm-up has caught up.
    auto behind = rows_behind(db);
    if (!behind) return behind.failure();
    if (*behind > kExtendRows) return std::shared_ptr<const TermSet>();
    if (Status extended = extend(db); !extended) return extended.failure();
    return set_;
  }

 private:
  // Another file, or one rebuilt under the same name (its rowids start
  // again): the terms kept are not its terms.
  // Searches only look (one reading an older state than the list covers
  // must not drop it); the warm-up, run after every write, starts afresh.
  Result<bool> check_file(const sqlite::Database& db, bool reset) {
    const char* file = sqlite3_db_filename(db.get(), "main");
    const std::string path = file != nullptr ? file : "";
    const auto identity = file_identity(path);
    auto sequence = last_message_rowid(db);
    if (!sequence) return sequence.failure();
    const bool same_file = identity && path == path_ && identity == file_;
    const bool same = same_file && *sequence >= covered_;
    if (!same && reset) {
      set_.reset();
      too_large_ = false;
      ++generation_;
      covered_ = 0;
      path_ = path;
      file_ = identity;
    }
    return same || reset;
  }

  Result<std::int64_t> rows_behind(const sqlite::Database& db) const {
    auto sequence = last_message_rowid(db);
    if (!sequence) return sequence.failure();
    return *sequence - covered_;
  }

  // Keeps `set`, or none when it has grown past the bound.
  void keep(std::shared_ptr<TermSet> set) {
    if (set->blob_.size() > kMaxTermBytes) {
      set_.reset();
      too_large_ = true;
      return;
    }
    set->offsets_.push_back(static_cast<std::uint32_t>(set->blob_.size()));
    set_ = std::move(set);
  }

  static void append(TermSet& set, std::string_view term) {
    set.offsets_.push_back(static_cast<std::uint32_t>(set.blob_.size()));
    set.blob_.append(term);
  }

  // The whole list, only while every message is in the index (rows written
  // for a later index build would bring terms the list would never learn).
  struct Loaded {
    std::shared_ptr<TermSet> set;  // none when not every message is indexed yet, or too large
    bool too_large = false;
    std::int64_t covered = 0;
  };
  static Result<Loaded> load(const sqlite::Database& db) {
    if (Status made = db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.tk_index_terms "
                              "USING fts5vocab(main, 'messages_fts', 'row')");
        !made) {
      return made.failure();
    }
    if (Status begun = db.exec("BEGIN"); !begun) return begun.failure();
    ReadGuard guard{db};
    auto messages = sqlite::first_integer(db, "SELECT count(*) FROM messages");
    if (!messages) return messages.failure();
    auto indexed = sqlite::first_integer(db, "SELECT count(*) FROM messages_fts_docsize");
    if (!indexed) return indexed.failure();
    if (*messages != *indexed) return Loaded{};
    auto sequence = last_message_rowid(db);
    if (!sequence) return sequence.failure();

    auto statement = db.prepare("SELECT term FROM temp.tk_index_terms");
    if (!statement) return statement.failure();
    // fts5vocab gives the terms in the index's byte order, the order kept.
    auto set = std::make_shared<TermSet>();
    std::string previous;
    bool first = true;
    for (;;) {
      const sqlite::Step step = statement->step();
      if (step == sqlite::Step::error) return fail(statement->error_text());
      if (step == sqlite::Step::done) break;
      const std::string_view term = statement->column_text(0);
      if (!first && !(previous < term)) return fail("the index's terms are out of order");
      first = false;
      previous.assign(term);
      append(*set, term);
      if (set->blob_.size() > kMaxTermBytes) return Loaded{nullptr, true, 0};
    }
    return Loaded{std::move(set), false, *sequence};
  }

  // Adds the terms of the messages past the last row covered. The text of
  // messages, not the index, is read: a row waiting for a later index build
  // brings its terms now, which only makes the list larger.
  Status extend(const sqlite::Database& db) {
    auto statement = db.prepare("SELECT rowid, text FROM messages WHERE rowid > ?1 ORDER BY rowid");
    if (!statement) return statement.failure();
    if (Status bound = statement->bind_int64(1, covered_); !bound) return bound;
    std::optional<Tokenizer> tokenizer;
    // Each new term once, however often the new rows repeat it.
    std::unordered_set<std::string> new_terms;
    std::int64_t last = covered_;
    for (;;) {
      const sqlite::Step step = statement->step();
      if (step == sqlite::Step::error) return fail(statement->error_text());
      if (step == sqlite::Step::done) break;
      if (!tokenizer) {
        auto made = Tokenizer::of(db);
        if (!made) return made.failure();
        tokenizer = std::move(made).value();
      }
      last = statement->column_int64(0);
      const auto add = [&](std::string_view token) {
        if (!set_->contains(token)) new_terms.emplace(token);
      };
      if (Status t = tokenizer->tokenize(statement->column_text(1), FTS5_TOKENIZE_DOCUMENT, add); !t) return t;
    }
    covered_ = last;
    if (new_terms.empty()) return ok_status();
    std::vector<std::string> added(std::make_move_iterator(new_terms.begin()), std::make_move_iterator(new_terms.end()));
    new_terms.clear();
    std::sort(added.begin(), added.end());
    // One merge of two ordered lists into a new one: searches holding the
    // old one keep reading it.
    auto set = std::make_shared<TermSet>();
    set->blob_.reserve(set_->blob_.size() + added.size() * 8);
    set->offsets_.reserve(set_->size() + added.size() + 1);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < set_->size() || j < added.size()) {
      if (j == added.size() || (i < set_->size() && set_->at(i) < added[j])) {
        append(*set, set_->at(i++));
      } else {
        append(*set, added[j++]);
      }
    }
    keep(std::move(set));
    return ok_status();
  }

  std::mutex mutex_;
  std::string path_;
  std::optional<FileIdentity> file_;
  std::int64_t covered_ = 0;  // the last rowid whose terms the list has
  bool too_large_ = false;
  bool loading_ = false;
  std::uint64_t generation_ = 0;  // counts the files seen
  std::shared_ptr<const TermSet> set_;
};

Status warm_index_terms(const sqlite::Database& db) { return IndexTermsCache::instance().warm(db); }

Result<std::shared_ptr<const TermSet>> current_index_terms(const sqlite::Database& db) {
  return IndexTermsCache::instance().current(db);
}

Result<std::vector<std::string>> index_tokens_of(const sqlite::Database& db, std::string_view text) {
  auto tokenizer = Tokenizer::of(db);
  if (!tokenizer) return tokenizer.failure();
  std::vector<std::string> tokens;
  const auto add = [&](std::string_view token) { tokens.emplace_back(token); };
  if (Status t = tokenizer->tokenize(text, FTS5_TOKENIZE_QUERY, add); !t) return t.failure();
  return tokens;
}

namespace {

// Prefixes up to this many characters have a prefix index (messages_fts's
// prefix option) and are left to FTS5.
constexpr std::size_t kIndexedPrefixChars = 3;
// More terms than this make every match walk as many position lists; FTS5's
// own expansion is then the cheaper plan.
constexpr std::size_t kMaxTermsPerPrefix = 32;

std::size_t chars_of(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

struct QueryPhrase {
  std::string text;
  bool prefix = false;
};

// The phrases of a query made of "…" and "…"* joined by " OR "; nothing
// when it has another shape.
std::optional<std::vector<QueryPhrase>> phrases_of(std::string_view query) {
  std::vector<QueryPhrase> out;
  std::size_t at = 0;
  while (at < query.size()) {
    if (!out.empty()) {
      if (query.substr(at, 4) != " OR ") return std::nullopt;
      at += 4;
    }
    if (at >= query.size() || query[at] != '"') return std::nullopt;
    const std::size_t close = query.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    QueryPhrase phrase{std::string(query.substr(at + 1, close - at - 1)), false};
    at = close + 1;
    if (at < query.size() && query[at] == '*') {
      phrase.prefix = true;
      ++at;
    }
    out.push_back(std::move(phrase));
  }
  return out;
}

// The exact phrases that together match what `phrase`* matches: its tokens
// with each term of the list that begins with its last token in that
// token's place. Nothing when FTS5 should expand it itself.
std::optional<std::vector<std::string>> exact_phrases_of(const sqlite::Database& db, const QueryPhrase& phrase,
                                                         const TermSet& terms) {
  auto tokens = index_tokens_of(db, phrase.text);
  if (!tokens || tokens->empty() || chars_of(tokens->back()) <= kIndexedPrefixChars) return std::nullopt;
  auto matching = terms.with_prefix(tokens->back(), kMaxTermsPerPrefix);
  if (!matching || matching->empty()) return std::nullopt;
  std::string lead;
  for (std::size_t i = 0; i + 1 < tokens->size(); ++i) lead += (*tokens)[i] + ' ';
  std::vector<std::string> out;
  for (const std::string& term : *matching) {
    std::string text = lead + term;
    // Only where FTS5 reads the phrase back as exactly these tokens.
    auto again = index_tokens_of(db, text);
    if (!again || again->size() != tokens->size() || again->back() != term ||
        !std::equal(again->begin(), again->end() - 1, tokens->begin())) {
      return std::nullopt;
    }
    out.push_back(quoted(text));
  }
  return out;
}

}  // namespace

std::optional<ExpandedQuery> expand_long_prefixes(const sqlite::Database& db, const std::string& fts_query,
                                                  const TermSet& terms) {
  auto phrases = phrases_of(fts_query);
  if (!phrases) return std::nullopt;
  ExpandedQuery out;
  out.phrases = static_cast<int>(phrases->size());
  bool changed = false;
  for (std::size_t p = 0; p < phrases->size(); ++p) {
    const QueryPhrase& phrase = (*phrases)[p];
    if (!out.fts_query.empty()) out.fts_query += " OR ";
    auto exact = phrase.prefix ? exact_phrases_of(db, phrase, terms) : std::nullopt;
    if (!exact) {
      out.fts_query += quoted(phrase.text) + (phrase.prefix ? "*" : "");
      out.phrase_of.push_back(static_cast<int>(p));
      continue;
    }
    changed = true;
    for (std::size_t i = 0; i < exact->size(); ++i) {
      out.fts_query += (i == 0 ? "" : " OR ") + (*exact)[i];
      out.phrase_of.push_back(static_cast<int>(p));
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tk
