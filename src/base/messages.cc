#include "base/messages.h"

#include <cstddef>

#include "platform/console.h"

namespace koldar {

namespace {

// Two tables, searched second first; a code stands in one of them at most.
constexpr MessageDef FIRST_MESSAGES[] = {
    {STS_SYNTAX, "SYNTAX, 区切り記号の指定が正しくない。\n", "E"},
    {STS_OVER, "OVER, 作業域が確保できません。\n", "F"},
    {STS_AMBOPT, "AMBOPT, オプション（値）が一意ではありません。\n", "E"},
    {STS_INVOPT, "INVOPT, オプションがありません。\n", "E"},
    {STS_INVTIME, "INVTIME, 時間指定が正しくありません。\n", "E"},
    {STS_NONEGAOPT, "NONEGAOPT, ＮＯオプションは指定プションは指定できません。\n", "E"},
    {STS_NONEGVALUE, "NONEGVALUE, オプションに値は、指定できません。\n", "E"},
    {STS_INVVALUE, "INVVALUE, オプションの値が、正しくありません。\n", "E"},
    {STS_NOPARAM, "NOPARAM, パラメータがありません。\n", "E"},
    {STS_INVDRIVE, "INVDRIVE, ドライブの指定が正しくありません。\n", "E"},
    {STS_FNF, "FNF, ファイル( %s )が見つかりません。\n", "W"},
};

constexpr MessageDef SECOND_MESSAGES[] = {
    {STS_NONEVALUE, "NONEVALUE, 値がみつかりません。\n", "E"},
    {STS_NOTDELETED, "NOTDELETED, ファイル( %s )が削除できません。\n", "W"},
    {STS_DELETED, "DELETED, ファイル( %s )を削除しました。\n", "I"},
    {STS_NOTENV, "NOTENV, 環境変数( %s )がみつかりません。\n", "E"},
    {STS_NOTWILD, "NOTWILD, ファイル名( %s ) にはワイルドカードは使用できません。\n", "E"},
    {STS_NOTOPEND, "NOTOPEND, ファイル名( %s) がオープンできませんでした。\n", "E"},
    {STS_ABSENT, "ABSENT, キーワード( %s ) の指定が正しくありません。\n", "E"},
    {STS_DIRDELETED, "DIRDELETED, ディレクトリィ( %s )を削除しました。\n", "I"},
    {STS_INVDIRECTORY, "INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n", "E"},
    {STS_INVFILE, "INVFILE,  ファイル名の指定が正しくありません。\n", "E"},
    {STS_IGNORE, "IGNORE, (%s) は、(%s)と同時に指定できない。\n", "W"},
    {STS_ASSUMED, "ASSUMED, オプション(%s) が指定されたものと仮定する。\n", "I"},
    {STS_NOT_COPY, "NOT_COPY, 再帰コピーが発生する。オプション(%s)を無視する。\n", "W"},
    {STS_NOT_CRE_DIRECTORY, "NOT_CRE_DIRECTORY,  ディレクトリィ(%s)が作成できませんでした。\n", "E"},
};

void append_prefix(std::string* line, std::string_view facility, std::string_view severity) {
  line->push_back('%');
  line->append(facility);
  line->push_back('-');
  line->append(severity);
  line->push_back('-');
}

// Only %s and %% are ever meant in a message text; anything else after a
// percent sign is copied as it stands.
void append_formatted(std::string* line, std::string_view text, const std::string_view* next,
                      const std::string_view* end) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        line->push_back('%');
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && next != end) {
        // An argument is a name or a value from outside: never a line end
        // or a control sequence of its own.
        line->append(console_shown(*next++));
        ++i;
        continue;
      }
    }
    line->push_back(text[i]);
  }
}

MsgArgs::size_type used_count(int nargs, MsgArgs args) {
  if (nargs <= 0) return 0;
  auto wanted = static_cast<MsgArgs::size_type>(nargs);
  return wanted < args.size() ? wanted : args.size();
}

}  // namespace

const MessageDef* msg_find(std::uint16_t code) {
  for (const MessageDef& row : SECOND_MESSAGES)
    if (row.code == code) return &row;
  for (const MessageDef& row : FIRST_MESSAGES)
    if (row.code == code) return &row;
  return nullptr;
}

void msg_compose(std::string* line, const char* facility, const char* severity, const char* text, int nargs,
                 MsgArgs args) {
  line->clear();
  if (facility != nullptr) append_prefix(line, facility, severity != nullptr ? severity : "");
  if (text == nullptr) return;
  if (nargs == 0) {
    line->append(text);
    return;
  }
  append_formatted(line, text, args.begin(), args.begin() + used_count(nargs, args));
}

void msg_format(std::string* line, std::uint16_t code, const char* facility, int nargs, MsgArgs args) {
  const MessageDef* row = msg_find(code);
  if (row != nullptr) {
    msg_compose(line, facility, row->severity, row->text, nargs, args);
    return;
  }
  // The unknown-code line keeps its prefix even without a facility, so that
  // it still reads as a message line.
  line->clear();
  append_prefix(line, facility != nullptr ? facility : "", "F-NOMESSAGE, ");
  line->append("No Message : Sts : ");
  line->append(std::to_string(code));
  line->push_back('\n');
}

void msg_emit(const char* facility, const char* severity, const char* text, int nargs, MsgArgs args) {
  std::string line;
  msg_compose(&line, facility, severity, text, nargs, args);
  console_write(CON_ERR, line);
}

void msg_report_list(std::uint16_t code, const char* facility, int nargs, MsgArgs args) {
  std::string line;
  msg_format(&line, code, facility, nargs, args);
  console_write(CON_ERR, line);
}

void msg_refusal(const char* facility, std::string_view subject, std::string_view reason) {
  std::string line = facility != nullptr ? facility : "";
  line += ": ";
  line += subject;
  line += ": ";
  line += reason;
  console_line(CON_ERR, line);
}

std::string msg_over_limit(std::string_view what, std::size_t count, std::string_view unit, std::size_t limit,
                           std::string_view done) {
  std::string reason(what);
  reason += " has " + std::to_string(count) + " ";
  reason += unit;
  reason += "; at most " + std::to_string(limit) + " can be ";
  reason += done;
  return reason;
}

}  // namespace koldar
