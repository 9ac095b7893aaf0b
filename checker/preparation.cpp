#include "checker/preparation.h"

#include "engine/expr/scanner.h"

namespace kivora {

namespace {

// Reads tokens of the raw text for the preparation; a token can be read
// ahead and handed back (restoring the position and line counter exactly,
// which pushing back a cut white-space run would not).
class PrepReader {
 public:
  explicit PrepReader(std::string_view raw) : scanner_(raw) { scanner_.hash_mode = -1; }

  // Reads the next token; false at the end of the text.
  bool next() {
    mark_pos_ = scanner_.pos;
    mark_line_ = scanner_.line;
    return scanner_.next_token(token_) != TokenCode::End;
  }
  // Hands the token just read back, to be read again.
  void unread() {
    scanner_.pos = mark_pos_;
    scanner_.line = mark_line_;
  }
  bool is(std::string_view text) const { return token_ == text; }
  const std::string& token() const { return token_; }
  std::string_view white_space() const { return scanner_.white_space(); }

 private:
  ExprScanner scanner_;
  std::string token_;
  std::size_t mark_pos_ = 0;
  int mark_line_ = 0;
};

// Drops a comment whose opening "<!--" has been read: tokens up to a ">"
// that follows two or more "-" tokens in a row. False when the text ends.
bool skip_comment(PrepReader& reader) {
  int dashes = 0;
  while (reader.next()) {
    if (reader.is(">") && dashes >= 2) return true;
    dashes = reader.is("-") ? dashes + 1 : 0;
  }
  return false;
}

}  // namespace

bool prepare_template_text(std::string_view raw, std::string& prepared) {
  prepared.clear();
  prepared.reserve(raw.size() + 1);
  PrepReader reader(raw);
  // The tokens of a comment opening read so far, with their white space;
  // copied when the opening turns out to be something else.
  std::string opening;
  while (reader.next()) {
    if (!reader.is("<")) {
      prepared += reader.white_space();
      prepared += reader.token();
      continue;
    }
    opening.assign(reader.white_space());
    opening += '<';
    // "<", then "!", "-", "-": a comment. Any other token after a prefix of
    // that opening ends it; the prefix is copied and the token read again.
    static constexpr std::string_view kOpening[] = {"!", "-", "-"};
    std::size_t matched = 0;
    for (; matched < 3; ++matched) {
      if (!reader.next()) {
        if (matched == 0) {
          prepared += opening;  // "<" at the very end: the check reports it
          return true;
        }
        return false;  // the text ended right after "<!" or "<!-"
      }
      if (!reader.is(kOpening[matched])) {
        reader.unread();
        break;
      }
      opening += reader.white_space();
      opening += reader.token();
    }
    if (matched < 3) {
      prepared += opening;
      continue;
    }
    if (!skip_comment(reader)) return false;
  }
  return true;
}

}  // namespace kivora
