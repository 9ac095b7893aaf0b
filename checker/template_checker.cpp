#include "checker/template_checker.h"

#include <array>
#include <cstring>
#include <exception>

#include "checker/attribute_lists.h"
#include "checker/block_check.h"
#include "checker/check_context.h"
#include "checker/messages.h"
#include "checker/tag_checks.h"
#include "engine/expr/char_class.h"

namespace kivora {

namespace {

using checker::BlockKind;
using checker::CheckContext;

using TagCheck = bool (*)(CheckContext& ctx, std::string_view name);

// Adapters from the table's plain function pointers to the list checks.
template <const checker::AttributeFamily& Family>
bool family_list(CheckContext& ctx, std::string_view name) {
  return checker::check_attribute_list(ctx, Family, name);
}
template <const std::span<const std::string_view>& Keywords>
bool silent_list(CheckContext& ctx, std::string_view) {
  return checker::check_silent_list(ctx, Keywords);
}

struct TagEntry {
  std::string_view name;  // compared without regard to case
  TagCheck check;
  bool opens_block;       // when the check succeeds, `block` follows
  BlockKind block;
};

constexpr TagEntry tag(std::string_view name, TagCheck check) {
  return {name, check, false, BlockKind::If};
}
constexpr TagEntry block_tag(std::string_view name, TagCheck check, BlockKind block) {
  return {name, check, true, block};
}

// The dispatch table of the checker, in its order.
const std::array kTagTable{
    tag("kivdbquery", family_list<checker::kDbQueryFamily>),
    block_tag("kivprint", family_list<checker::kPrintFamily>, BlockKind::Print),
    block_tag("kivmail", family_list<checker::kPrintFamily>, BlockKind::Mail),
    block_tag("kivprinttable", family_list<checker::kPrintTableFamily>, BlockKind::PrintTable),
    tag("kivdbinsert", family_list<checker::kDbInsertFamily>),
    tag("kivdbupdate", family_list<checker::kDbInsertFamily>),
    tag("kivset", checker::check_set),
    tag("kivrun", family_list<checker::kRunFamily>),
    tag("kivfileopen", family_list<checker::kFileOpenFamily>),
    tag("kivfilegetline", silent_list<checker::kFileReadList>),
    tag("kivfilegetchar", silent_list<checker::kFileReadList>),
    tag("kivfileputline", silent_list<checker::kFileWriteList>),
    tag("kivfileputchar", silent_list<checker::kFileWriteList>),
    tag("kivfileclose", silent_list<checker::kFileCloseList>),
    tag("kivfiledelete", silent_list<checker::kFileDeleteList>),
    tag("kivfilecopy", silent_list<checker::kFileCopyList>),
    tag("kivfilerename", silent_list<checker::kFileCopyList>),
    tag("kivgetprofile", silent_list<checker::kProfileList>),
    tag("kivputprofile", silent_list<checker::kProfileList>),
    tag("kivdbquerymore", silent_list<checker::kQueryMoreList>),
    tag("kivinclude", silent_list<checker::kIncludeList>),
    tag("kivlocation", checker::check_location),
    tag("kivcookie", family_list<checker::kCookieFamily>),
    block_tag("kivdbtransaction", checker::check_transaction, BlockKind::Transaction),
    tag("kivabort", checker::check_nothing),
    block_tag("kivwhile", checker::check_while, BlockKind::While),
    block_tag("kivfor", checker::check_for, BlockKind::For),
    block_tag("kivselectcase", checker::check_select_case, BlockKind::SelectCase),
    block_tag("kivif", checker::check_if, BlockKind::If),
    tag("kivelseif", checker::check_if),
    tag("kivbeep", checker::check_one_token),
    tag("kivdbrollback", checker::check_one_token),
    tag("kivexitwhile", checker::check_one_token),
    tag("kivexitfor", checker::check_one_token),
    tag("kivinirefresh", checker::check_one_token),
    tag("kiveval", silent_list<checker::kEvalList>),
    tag("kivcheck", silent_list<checker::kEvalList>),
    tag("kivvarexistcheck", checker::check_var_exist),
    tag("kivsocketopen", family_list<checker::kSocketOpenFamily>),
    tag("kivsocketclose", family_list<checker::kSocketCloseFamily>),
    tag("kivsocketsendtext", family_list<checker::kSocketSendFamily>),
    tag("kivsocketrcvtext", family_list<checker::kSocketRcvFamily>),
};

const TagEntry* find_tag(std::string_view name) {
  for (const TagEntry& entry : kTagTable) {
    if (iequals(name, entry.name)) return &entry;
  }
  return nullptr;
}

// Checks a "kiv" tag met by the check loop, or inside a block that does
// not handle it itself; `name` is the tag name as written.
void dispatch(CheckContext& ctx, checker::BlockStack& blocks, const std::string& name) {
  const TagEntry* entry = find_tag(name);
  if (entry == nullptr) {
    ctx.report(checker::msg::kWrongTag, {}, {name});
    return;
  }
  ctx.enter_tag();
  const bool ok = entry->check(ctx, name);
  ctx.leave_tag();
  if (ok && entry->opens_block) blocks.open(entry->block, name);
}

// The check loop of the checker together with the bodies of open blocks.
int run_check(CheckContext& ctx) {
  checker::BlockStack blocks(ctx);
  std::string name;
  for (;;) {
    ctx.read_raw();
    if (ctx.at_end()) {
      if (blocks.empty()) return 1;
      blocks.close_unbalanced();
      continue;
    }
    if (!ctx.at_open()) continue;
    ctx.read_raw();
    if (ctx.at_end()) {
      if (blocks.empty()) {
        ctx.report(checker::msg::kUnbalancingLt);
        return 0;
      }
      blocks.close_unbalanced();
      continue;
    }
    if (!blocks.empty() && ctx.code == TokenCode::Operator && ctx.token == "/") {
      blocks.handle_close();
      continue;
    }
    if (!istarts_with(ctx.token, "kiv")) continue;
    name = ctx.token;
    if (!blocks.empty() && blocks.handle_inner_tag(name)) continue;
    dispatch(ctx, blocks, name);
  }
}

// Sizes `raw` for the file's length, measured by seeking to its end and
// back. Only a hint: what cannot be measured or reserved (a pipe; a
// directory, whose "length" is meaningless) is read all the same.
void reserve_file_length(std::FILE* file, std::string& raw) {
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long length = std::ftell(file);
    if (length > 0 && static_cast<unsigned long>(length) < raw.max_size()) {
      try {
        raw.reserve(static_cast<std::size_t>(length) + 1);
      } catch (const std::exception&) {
        // read without the reservation
      }
    }
  }
  std::rewind(file);
}

}  // namespace

int TemplateChecker::check_prepared_text(std::string_view prepared) {
  CheckContext ctx(prepared, sink_);
  const int result = run_check(ctx);
  message_count_ += ctx.writer.count();
  return result;
}

int TemplateChecker::check_template_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  std::string raw;
  bool read_ok = file != nullptr;
  try {
    if (file != nullptr) {
      // The length measured by seeking sizes the buffer; the reading goes
      // on to the end all the same (a file that grows, or cannot seek).
      reserve_file_length(file, raw);
      char chunk[65536];
      std::size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // A NUL byte ends the text: nothing behind it is read,
        // which also bounds reading a device such as /dev/zero.
        const void* nul = std::memchr(chunk, '\0', got);
        if (nul != nullptr) {
          raw.append(chunk, static_cast<const char*>(nul) - chunk);
          break;
        }
        raw.append(chunk, got);
      }
      read_ok = std::ferror(file) == 0;  // a directory opens but cannot be read
      std::fclose(file);
      file = nullptr;
    }
    if (!read_ok) {
      checker::MessageWriter(sink_).write_plain(checker::msg::kOpenFailed);
      ++message_count_;
      return 0;
    }
    std::string prepared;
    if (!prepare_template_text(raw, prepared)) return 0;
    raw = std::string();  // the raw text is no longer needed
    return check_prepared_text(prepared);
  } catch (const std::exception&) {  // not enough memory for the text
    if (file != nullptr) std::fclose(file);
    return 0;
  }
}

int check_template_file(const std::string& path, std::FILE* sink) {
  return TemplateChecker(sink).check_template_file(path);
}

int check_prepared_text(std::string_view prepared, std::FILE* sink) {
  return TemplateChecker(sink).check_prepared_text(prepared);
}

}  // namespace kivora
