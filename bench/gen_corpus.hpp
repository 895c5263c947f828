/*
 * Builds made-up session writes and search texts from one shared vocabulary. The constructor fills
 * the word list and its cumulative weights from the seed, and the const methods then just read
 * them. Each call of session_write or queries starts its own generator and passes it by reference
 * through the text builders, so sessions can be made in any order without affecting one another.
 * Within a session, adding or removing a draw changes the text that follows it, and results
 * measured before and after such a change no longer compare.
 */
#pragma once
// A deterministic, seedable corpus of agent conversations for the native
// benchmarks: sessions of user prompts, assistant replies with code, and tool
// output, in English prose with identifiers, file names, camelCase names and
// some Chinese. Session i of a seed is always the same, so a benchmark can
// generate batches on the fly and two runs index identical text.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace tk::bench {

// A small generator whose whole state is one 64-bit number, so starting one for each session costs
// next to nothing.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves on by an odd constant, so it passes through all 2^64 values before repeating.
  // The shifts and multiplications scramble a copy, and unsigned overflow wraps by definition.
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero. The modulo favours low results slightly, which is
  // negligible for the small ranges used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result can
  // be 0 but stays below 1, which word and length rely on.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// The defaults multiply out to 20,000 x 50 = 1,000,000 messages.
struct CorpusOptions {
  std::uint64_t seed = 20240501;
  std::size_t sessions = 20000;
  std::size_t messages_per_session = 50;
  // Mean bytes of message text; the default gives about 1 GB for the
  // default 1,000,000 messages.
  std::size_t mean_message_bytes = 1000;
};

class Corpus {
 public:
  // The options must be in place first, because build_vocabulary reads the seed from them.
  explicit Corpus(CorpusOptions options) : options_(options) { build_vocabulary(); }

  const CorpusOptions& options() const { return options_; }

  // The write of session `index` (0 <= index < sessions).
  CacheWrite session_write(std::size_t index) const {
    Random rng(mix(options_.seed, index));
    CacheWrite write;
    // Puts 100 sessions in a folder: session 250 becomes sessions/2/session-250.jsonl. The index
    // makes the key unique, and the session id built from it too.
    write.source_key = "/home/user/.agent/sessions/" + std::to_string(index / 100) + "/session-" +
                       std::to_string(index) + ".jsonl";
    // Stamps lie 1000 ms apart from one index to the next; the last part is a random number below
    // 1,048,576.
    write.source_stamp = "f:" + std::to_string(1714557600000 + index * 1000) + ":" + std::to_string(rng.below(1 << 20));
    write.parser_version = 2;
    write.ok = true;

    CacheSession session;
    static constexpr std::array<const char*, 6> kAgents = {"claude-code", "codex", "cursor", "gemini", "kimi", "dsh"};
    session.agent = kAgents[index % kAgents.size()];
    session.session_id = session.agent + ":" + write.source_key;
    session.title = sentence(rng, 4 + rng.below(10));
    session.project = words_[rng.below(200)] + "-" + words_[rng.below(200)];
    session.cwd = "/home/user/src/" + session.project;
    // Stepping by 7919 seconds modulo 365 days scatters neighbouring sessions over the year.
    // Session 10 starts at second 79190, which is 2024-01-01T21:59:50.190Z.
    session.started_at = timestamp(index * 7919 % 31536000);
    session.updated_at = timestamp(index * 7919 % 31536000 + 600 + rng.below(3600));
    session.file_path = write.source_key;

    const std::size_t count = options_.messages_per_session;
    std::int64_t user_messages = 0;
    std::int64_t code_blocks = 0;
    for (std::size_t m = 0; m < count; ++m) {
      CachedMessage message;
      message.message_index = static_cast<std::int64_t>(m);
      message.message_id = "msg-" + std::to_string(m);
      // Roles repeat as user, assistant, tool. The default 50 messages give 17, 17 and 16 of them.
      const std::size_t phase = m % 3;
      if (phase == 0) {
        message.role = "user";
        ++user_messages;
        message.text = user_text(rng);
      } else if (phase == 1) {
        message.role = "assistant";
        message.text = assistant_text(rng);
        // Counting one block per reply is right only as long as assistant_text writes exactly one
        // fenced block.
        ++code_blocks;
      } else {
        message.role = "tool";
        message.text = tool_text(rng);
      }
      write.messages.push_back(std::move(message));
    }
    session.message_count = static_cast<std::int64_t>(count);
    session.user_message_count = user_messages;
    session.code_block_count = code_blocks;
    write.session = std::move(session);
    return write;
  }

  // `n` search texts of one to three words, the way people type them:
  // identifiers, file names, common and rare words, phrases, Chinese words.
  std::vector<std::string> queries(std::size_t n, std::uint64_t seed) const {
    // The constant stands where session_write passes an index. It is far above the default session
    // count, so using the corpus seed here does not replay a session's draws.
    Random rng(mix(seed, 0xC0FFEE));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      // The six kinds take turns, so any six queries in a row hold one of each. The highest rank
      // drawn is 5499, well inside the 20,000 words.
      switch (i % 6) {
        case 0: out.push_back(identifier(rng)); break;
        case 1: out.push_back(file_name(rng)); break;
        case 2: out.push_back(words_[rng.below(50)] + " " + words_[50 + rng.below(500)]); break;  // phrase
        case 3: out.push_back(kChinese[rng.below(std::size(kChinese))]); break;
        case 4: out.push_back(words_[500 + rng.below(5000)]); break;  // a rarer word
        default:
          out.push_back(words_[rng.below(300)] + " " + words_[rng.below(3000)] + " " + words_[rng.below(3000)]);
      }
    }
    return out;
  }

 private:
  // Turns a seed and an index into a fresh generator seed. Each step of the scrambling is
  // reversible, so under one seed different indexes cannot give the same result, and neighbouring
  // ones look unrelated.
  static std::uint64_t mix(std::uint64_t seed, std::uint64_t index) {
    Random r(seed * 0x2545F4914F6CDD1DULL + index);
    return r.next();
  }

  static std::string timestamp(std::size_t seconds_into_2024) {
    // Days of 2024 are enough to order sessions; the form is the normalised one.
    const std::size_t day = seconds_into_2024 / 86400 % 365;
    // February has 29 days because 2024 is a leap year. The table sums to 366 while day is at most
    // 364, so the loop stops before running off its end. Day 60 loses 31, then 29, and becomes 1
    // March.
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::size_t month = 0;
    std::size_t d = day;
    while (d >= static_cast<std::size_t>(kMonthDays[month])) d -= kMonthDays[month++];
    const std::size_t s = seconds_into_2024 % 86400;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2024-%02zu-%02zuT%02zu:%02zu:%02zu.%03zuZ", month + 1, d + 1, s / 3600,
                  s / 60 % 60, s % 60, seconds_into_2024 % 1000);
    return buffer;
  }

  // Order matters here: a word's position is its rank, and other methods draw from fixed ranges of
  // positions. The 119 common words come first and so get the greatest weights; from there on the
  // words are invented.
  void build_vocabulary() {
    static constexpr const char* kCommon[] = {
        "the", "to", "and", "a", "of", "in", "is", "it", "that", "for", "this", "with", "file", "function", "error",
        "test", "you", "be", "on", "not", "are", "can", "we", "if", "from", "as", "code", "should", "return", "value",
        "use", "add", "now", "change", "line", "run", "fix", "type", "check", "new", "cache", "search", "index", "query",
        "message", "session", "parser", "build", "config", "path", "string", "data", "list", "update", "module",
        "import", "export", "class", "method", "call", "result", "null", "array", "object", "field", "table", "row",
        "column", "database", "schema", "version", "option", "command", "output", "input", "token", "thread", "lock",
        "write", "read", "open", "close", "server", "client", "request", "response", "handler", "event", "state",
        "render", "component", "view", "button", "window", "page", "script", "style", "format", "parse", "load",
        "save", "delete", "insert", "select", "where", "order", "limit", "missing", "cannot", "find", "failed",
        "expected", "undefined", "defined", "warning", "because", "instead", "before", "after"};
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ren", "dor", "tek", "sa",  "vin",
                                                               "po", "gra", "lu", "zen", "tor", "bel", "qui", "nar",
                                                               "fe", "sol", "ix", "ul", "mon", "dra", "che", "wy"};
    for (const char* w : kCommon) words_.emplace_back(w);
    // Made-up words fill the long tail of a realistic vocabulary.
    Random rng(mix(options_.seed, 0xB0CAB));
    // Duplicates are kept. The 24 syllables allow just 576 two-part words, so some words hold
    // several ranks and turn up more often than one rank's weight suggests.
    while (words_.size() < 20000) {
      std::string w;
      const std::size_t parts = 2 + rng.below(3);
      for (std::size_t p = 0; p < parts; ++p) w += kSyllables[rng.below(std::size(kSyllables))];
      words_.push_back(std::move(w));
    }
    // Zipf weights: word r is chosen with probability proportional to 1/(r+1).
    double total = 0;
    // The running totals are divided by their sum, about 10.48 for 20,000 words, so the list rises
    // to exactly 1. The first word gets about 9.5% of the draws, the second half of that.
    cumulative_.reserve(words_.size());
    for (std::size_t r = 0; r < words_.size(); ++r) {
      total += 1.0 / static_cast<double>(r + 1);
      cumulative_.push_back(total);
    }
    for (double& c : cumulative_) c /= total;
  }

  // Finds the first running total not below u by binary search. With u = 0.1 the first word's
  // 0.095 is too small and the second's 0.143 fits, giving "to". The min keeps the index in range
  // should the search reach the end.
  const std::string& word(Random& rng) const {
    const double u = rng.unit();
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), words_.size() - 1)];
  }

  static std::string capitalized(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }

  // Draws both parts from ranks 40 to 439, which begin at "cache" and so skip short words such as
  // "the". The four spellings give a tokenizer camel case, underscores and runs of capitals to
  // split.
  std::string identifier(Random& rng) const {
    const std::string& a = words_[40 + rng.below(400)];
    const std::string& b = words_[40 + rng.below(400)];
    switch (rng.below(4)) {
      case 0: return a + capitalized(b);                         // loadCache
      case 1: return a + "_" + b;                                 // load_cache
      case 2: return capitalized(a) + capitalized(b) + "Error";  // LoadCacheError
      default: return a + "HTML" + capitalized(b);               // parseHTMLResponse
    }
  }

  std::string file_name(Random& rng) const {
    static constexpr std::array<const char*, 8> kExtensions = {".ts", ".rs", ".py", ".cpp", ".md", ".json", ".go", ".tsx"};
    return words_[40 + rng.below(300)] + "_" + words_[40 + rng.below(300)] + kExtensions[rng.below(kExtensions.size())];
  }

  std::string sentence(Random& rng, std::size_t words) const {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) out += ' ';
      // Out of 40 draws, on average one is an identifier, one a path and 38 are plain weighted
      // words.
      const std::size_t kind = rng.below(40);
      if (kind == 0) {
        out += identifier(rng);
      } else if (kind == 1) {
        out += "src/" + file_name(rng);
      } else {
        out += word(rng);
      }
    }
    return out;
  }

  // The size is checked before a sentence is added, so the text can run over by most of a
  // sentence. Zero bytes gives an empty string.
  std::string prose(Random& rng, std::size_t bytes) const {
    std::string out;
    while (out.size() < bytes) {
      out += sentence(rng, 6 + rng.below(14));
      out += rng.chance(0.2) ? ".\n\n" : ". ";
    }
    return out;
  }

  // Size counts UTF-8 bytes, three to a character, so 30 bytes hold about five two-character
  // words. Words follow one another without spaces, as in real Chinese, apart from an occasional
  // comma or an identifier set off by spaces.
  std::string chinese(Random& rng, std::size_t bytes) const {
    std::string out;
    while (out.size() < bytes) {
      out += kChinese[rng.below(std::size(kChinese))];
      if (rng.chance(0.15)) out += rng.chance(0.5) ? "，" : " " + identifier(rng) + " ";
    }
    return out + "。";
  }

  std::string code(Random& rng, std::size_t lines) const {
    std::string out = "```ts\n";
    for (std::size_t i = 0; i < lines; ++i) {
      out += "  const " + identifier(rng) + " = " + identifier(rng) + "(" + words_[rng.below(200)] + ", \"" +
             file_name(rng) + "\");\n";
    }
    return out + "```\n";
  }

  // Lengths vary around the mean: prompts are short, tool output is long.
  std::size_t length(Random& rng, double share) const {
    // Draws from an exponential distribution: many short texts, few long ones. A unit of 0.5 with
    // a mean of 1000 gives 692 + 8 = 700 bytes. The factor 0.999 caps the result at about 6.9
    // means, and the 8 keeps it from being zero.
    const double mean = static_cast<double>(options_.mean_message_bytes) * share;
    return static_cast<std::size_t>(-std::log(1.0 - rng.unit() * 0.999) * mean) + 8;
  }

  std::string user_text(Random& rng) const {
    // The shares 0.35, 1.15 and 1.5 of the three roles add up to 3, so together they average the
    // configured mean. Changing one shifts the corpus size.
    const std::size_t bytes = length(rng, 0.35);
    return rng.chance(0.12) ? chinese(rng, bytes) : prose(rng, bytes);
  }

  std::string assistant_text(Random& rng) const {
    // A draw of 1150 bytes becomes 575 of prose, 8 lines of code and 287 more of prose.
    const std::size_t bytes = length(rng, 1.15);
    std::string out = prose(rng, bytes / 2);
    out += code(rng, 1 + bytes / 160);
    out += prose(rng, bytes / 4);
    return out;
  }

  // Imitates grep output, path:line: text, in whole lines until the size is reached.
  std::string tool_text(Random& rng) const {
    const std::size_t bytes = length(rng, 1.5);
    std::string out = "$ grep -rn " + identifier(rng) + " src/\n";
    while (out.size() < bytes) {
      out += "src/" + file_name(rng) + ":" + std::to_string(1 + rng.below(900)) + ": " + sentence(rng, 5 + rng.below(8)) +
             "\n";
    }
    return out;
  }

  // Messages and queries draw from this same list, so Chinese searches look for words the corpus
  // can contain.
  static constexpr const char* kChinese[] = {
      "搜索", "数据库", "缓存", "文件", "函数", "错误", "测试", "会话", "消息", "索引", "代码", "修复", "问题", "配置",
      "路径", "模块", "导出", "导入", "版本", "命令", "输出", "输入", "线程", "窗口", "页面", "样式", "格式", "解析",
      "加载", "保存", "删除", "插入", "选择", "排序", "限制", "失败", "成功", "用户", "助手", "工具"};

  CorpusOptions options_;
  // Runs parallel to cumulative_: entry r of one belongs to entry r of the other, so neither may
  // change alone after construction.
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

}  // namespace tk::bench
